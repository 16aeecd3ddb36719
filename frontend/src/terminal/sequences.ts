// Handlers of the shell's sequences in a bound renderer: OSC 52 to the clipboard, and OSC 133 and
// OSC 7 for the command state and the directory (the block tracker reads them in block panes). The
// two marks count only with the session's key: output that prints them changes nothing.
import { clock } from "../lib/clock";
import { writeClipboard } from "./clipboard";
import { CommandBlockTracker, type BlockModeText } from "./blocks";
import { scheduleReleaseTest, xterm } from "./slots";
import { firstCwd, type LeafRecord, modeListeners, viewListeners } from "./leaves";
import { ownMark, parseOsc52, parseOsc7 } from "./osc";
import type { Slot } from "./pool";

function reportCwd(leaf: LeafRecord, dir: string): void {
  if (dir !== leaf.lastCwd) {
    leaf.lastCwd = dir;
    leaf.callbacks.onCwd?.(leaf.id, dir);
  }
  leaf.cwdReported = true;
  const waiters = leaf.cwdWaiters.splice(0);
  if (!firstCwd.reported) {
    firstCwd.reported = true;
    waiters.push(...firstCwd.waiters.splice(0));
  }
  for (const w of waiters) w();
}

function setCommandRunning(leaf: LeafRecord, running: boolean): void {
  const was = leaf.commandRunning;
  leaf.commandRunning = running;
  if (was && !running) scheduleReleaseTest(leaf);
}

// How long the shell's line must rest before what it shows is taken into the bar.
export const TYPEAHEAD_SETTLE_MS = 30;

// Keys typed while a command ran and left unread go to the shell at its next prompt, into a line
// nobody sees with the prompt hidden. They move into the input bar, and the shell's line is
// emptied (Ctrl+U), so the next line sent from the bar is not appended to them.
function watchTypeahead(leaf: LeafRecord, tracker: CommandBlockTracker): void {
  leaf.typeaheadTimer?.();
  leaf.typeaheadTimer = null;
  if (leaf.promptLineOurs || !leaf.inputTake || leaf.blockMode !== "prompt") return;
  leaf.typeaheadTimer = clock.after(TYPEAHEAD_SETTLE_MS, () => {
    leaf.typeaheadTimer = null;
    if (leaf.blockDecorations !== tracker) return;
    const text = tracker.promptLineText();
    if (leaf.promptLineOurs || !leaf.inputTake || leaf.blockMode !== "prompt" || text.trim() === "" || !leaf.pty) return;
    leaf.promptLineOurs = true;
    leaf.pty.write("\x15");
    leaf.inputTake(text);
  });
}

function setBlockMode(leaf: LeafRecord, slot: Slot, mode: BlockModeText): void {
  leaf.blockMode = mode;
  setCommandRunning(leaf, mode !== "prompt");
  const term = xterm(slot).term;
  if (mode === "prompt" && leaf.inputFocus) {
    // The input bar takes the keys at the prompt.
    term.options.disableStdin = true;
    term.textarea?.setAttribute("disabled", "");
    // At once, in this task: a key pressed next must land in the bar, not in the disabled renderer.
    if (leaf.visibleNow && leaf.focusedNow) leaf.inputFocus();
  } else {
    term.options.disableStdin = leaf.shellExited && !leaf.spawnFailed;
    term.textarea?.removeAttribute("disabled");
    if (leaf.visibleNow && leaf.focusedNow && mode !== "prompt") term.focus();
  }
  for (const fn of [...(modeListeners.get(leaf.id) ?? [])]) fn(mode);
}

export const COPY_NOTICE_MS = 2500;

// A program's copy is announced over its own pane, so the person sees which terminal took the clipboard.
function copyNotice(leaf: LeafRecord, text: string): void {
  const pane = leaf.container?.parentElement;
  if (!pane) return;
  pane.querySelector(":scope > .vorn-term-notice")?.remove();
  const el = document.createElement("div");
  el.className = "vorn-term-notice";
  el.setAttribute("role", "status");
  const n = [...text].length;
  el.textContent = `A program in this terminal copied ${n} ${n === 1 ? "character" : "characters"}`;
  pane.appendChild(el);
  clock.after(COPY_NOTICE_MS, () => el.remove());
}

export function attachHandlers(slot: Slot, leaf: LeafRecord): void {
  const term = xterm(slot).term;
  const ds = slot.oscDisposers;
  ds.push(
    term.parser.registerOscHandler(52, (data) => {
      const text = parseOsc52(data);
      // Only the pane the person works in may replace the clipboard; output of any other is ignored.
      if (text !== null && leaf.focusedNow && leaf.visibleNow) {
        void writeClipboard(text);
        copyNotice(leaf, text);
      }
      return true;
    }),
  );
  if (leaf.blocks) {
    const tracker = new CommandBlockTracker(term, {
      markKey: () => leaf.markKey,
      onCwd: (dir) => reportCwd(leaf, dir),
      onMode: (mode) => setBlockMode(leaf, slot, mode),
      onInputStart: () => void (leaf.promptLineOurs = false),
      takeSubmitted: () => {
        const line = leaf.submitted;
        leaf.submitted = null;
        return line;
      },
      onViewport: () => {
        for (const fn of [...(viewListeners.get(leaf.id) ?? [])]) fn();
      },
    });
    slot.tracker = tracker;
    leaf.blockDecorations = tracker;
    ds.push(term.onWriteParsed(() => watchTypeahead(leaf, tracker)));
    return;
  }
  ds.push(
    term.parser.registerOscHandler(133, (data) => {
      const mark = ownMark(data, leaf.markKey);
      if (mark === null) return true;
      const letter = mark.split(";", 1)[0];
      if (letter === "A") {
        leaf.inCommand = false;
        setCommandRunning(leaf, false);
      } else if (letter === "B") leaf.inCommand = true;
      else if (letter === "C") {
        leaf.inCommand = true;
        setCommandRunning(leaf, true);
      } else if (letter === "D") {
        leaf.inCommand = false;
        setCommandRunning(leaf, false);
      }
      return true;
    }),
    term.parser.registerOscHandler(7, (data) => {
      const mark = ownMark(data, leaf.markKey);
      if (mark === null || leaf.inCommand) return true;
      const dir = parseOsc7(mark);
      if (dir !== null) reportCwd(leaf, dir);
      return true;
    }),
  );
}
