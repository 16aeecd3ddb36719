// Module functions that the workbench, the input bar, the overlay and the assistant use of a leaf:
// writing and submitting, reading its text, its directory and session, the busy test, disposal and
// the block functions.
import { ptyHasForegroundProcess } from "../frame/calls";
import { clock } from "../lib/clock";
import { tabAgentSummary } from "./agent";
import { heldSlot, rendererPool, xterm } from "./slots";
import { firstCwd, type LeafRecord, leaves } from "./leaves";
import { commandLineInput, framePaste } from "./paste";
import { redactTerminalText } from "./redact";
import { writeInput } from "./session";
import { focusTerm } from "./binding";

const FIRST_CWD_LIMIT_MS = 4000;

// Writes text to a leaf's session; false when the leaf is unknown or its shell has exited.
export function writeToLeaf(leafId: number, text: string): boolean {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.disposed || leaf.shellExited) return false;
  writeInput(leaf, text);
  return true;
}

export function submitCommandLine(leafId: number, line: string): void {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.disposed || leaf.shellExited) return;
  leaf.everSubmitted = true;
  if (leaf.blocks) leaf.submitted = line;
  writeInput(leaf, commandLineInput(line));
}

// A block pane at its prompt gives the keys to its input bar; answers whether it did.
export function focusBlockInput(leafId: number): boolean {
  const leaf = leaves.get(leafId);
  if (!leaf?.blocks || leaf.blockMode !== "prompt" || !leaf.inputFocus) return false;
  leaf.inputFocus();
  return true;
}

export function sendInterrupt(leafId: number): void {
  const leaf = leaves.get(leafId);
  if (leaf?.pty) leaf.pty.write("\x03");
}

// Gives the leaf's renderer (or its block input) the keyboard.
export function focusLeaf(leafId: number): void {
  const leaf = leaves.get(leafId);
  const slot = rendererPool().showing(leafId);
  if (leaf && slot) focusTerm(leaf, slot);
}

// A block pane at its prompt takes text for its command line into its input bar: the shell's own
// line is hidden there, and what sat in it would run in front of the next command. While a command
// runs, the text is the program's.
function intoInputBar(leaf: LeafRecord, text: string): boolean {
  if (!leaf.blocks || leaf.blockMode !== "prompt") return false;
  if (leaf.inputInsert) leaf.inputInsert(text);
  else {
    // The bar shows another pane now: the text waits in this pane's draft.
    leaf.inputDraft += text;
    leaf.inputActive = leaf.inputDraft.length > 0;
  }
  return true;
}

// Text typed at the leaf's command line and not run (dropped paths); false for an unknown or exited leaf.
export function typeAtPrompt(leafId: number, text: string): boolean {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.disposed || leaf.shellExited) return false;
  if (!intoInputBar(leaf, text)) writeInput(leaf, text);
  return true;
}

// Pastes into the leaf's renderer as a paste from the clipboard would (or into its input bar).
export function pasteToLeaf(leafId: number, text: string): void {
  const leaf = leaves.get(leafId);
  if (!leaf || intoInputBar(leaf, text)) return;
  const slot = heldSlot(leafId);
  if (slot) xterm(slot).paste(text);
  else writeInput(leaf, framePaste(text, false));
}

export function clearFocusedTerminal(): void {
  for (const leaf of leaves.values()) {
    if (!leaf.focusedNow || !leaf.visibleNow) continue;
    const slot = rendererPool().showing(leaf.id);
    slot && xterm(slot).term.clear();
  }
}

export const leafCwd = (leafId: number) => leaves.get(leafId)?.lastCwd ?? null;
// The shell program a leaf's session was opened with: a path, null for the default shell, or
// undefined before its first session. Its tab keeps it whatever the preference says later.
export const leafShell = (leafId: number): string | null | undefined => leaves.get(leafId)?.shell;
export const leafSessionId = (leafId: number) => leaves.get(leafId)?.pty?.id ?? null;

function waitWithLimit(waiters: (() => void)[], limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const cancel = clock.after(limitMs, done);
    function done() {
      cancel();
      resolve();
    }
    waiters.push(done);
  });
}

// Resolves once the leaf's shell reported its first directory, or after the limit.
export function waitForFirstCwd(leafId: number, limitMs = FIRST_CWD_LIMIT_MS): Promise<void> {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.cwdReported) return Promise.resolve();
  return waitWithLimit(leaf.cwdWaiters, limitMs);
}

// Resolves once any pane's shell reported its first directory (its integration does so just before
// the prompt), or after the limit.
export function waitForAnyFirstCwd(limitMs = FIRST_CWD_LIMIT_MS): Promise<void> {
  return firstCwd.reported ? Promise.resolve() : waitWithLimit(firstCwd.waiters, limitMs);
}

export function disposeLeaf(leafId: number): void {
  const leaf = leaves.get(leafId);
  if (!leaf) return;
  leaf.disposed = true;
  leaf.hiddenReleaseTimer?.();
  rendererPool().disposeLeaf(leafId);
  leaf.pty?.close();
  leaf.pty = null;
  leaves.delete(leafId);
  for (const w of leaf.cwdWaiters.splice(0)) w();
}

// Busy test of the quit and close dialogs.
export async function leafHasForegroundProcess(leafId: number): Promise<boolean> {
  const pty = leaves.get(leafId)?.pty;
  if (!pty) return false;
  try {
    return await ptyHasForegroundProcess(pty.id);
  } catch (e) {
    console.error("[vorn] pty_has_foreground_process failed for leaf", leafId, e);
    return false;
  }
}

export function tabAgentSummaryOf(leafIds: number[], isPrivate = false) {
  return tabAgentSummary(leafIds.map(leafSessionId), isPrivate);
}

// The last lines of a leaf's text, from its renderer or else its snapshot.
export function leafBuffer(leafId: number, lines = 200): string {
  const leaf = leaves.get(leafId);
  if (!leaf) return "";
  const slot = heldSlot(leafId);
  let all: string[];
  if (slot) {
    const buf = xterm(slot).term.buffer.active;
    all = [];
    // Rows the renderer wrapped are one line of text, so nothing (a key, say) is split apart.
    for (let y = 0; y < buf.length; y++) {
      const line = buf.getLine(y);
      const text = line?.translateToString(true) ?? "";
      if (line?.isWrapped && all.length > 0) all[all.length - 1] += text;
      else all.push(text);
    }
  } else if (leaf.snapshot) {
    all = leaf.snapshot.data
      .replace(/\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[ -/]*[0-~]/g, "")
      .split(/\r?\n/);
  } else return "";
  while (all.length > 0 && all[all.length - 1]!.trim() === "") all.pop();
  return all.slice(Math.max(0, all.length - lines)).join("\n");
}

// Text for the AI assistant: never from a private pane, always redacted.
export function leafTextForAi(leafId: number, lines = 300): string | null {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.isPrivate) return null;
  return redactTerminalText(leafBuffer(leafId, lines));
}

export function leafSelection(leafId: number): string {
  const slot = heldSlot(leafId);
  return slot ? xterm(slot).term.getSelection() : "";
}

// A selection offered to the AI assistant: none from a private pane.
export const leafSelectionForAi = (leafId: number): string => (leaves.get(leafId)?.isPrivate ? "" : leafSelection(leafId));


export function navigateFocusedBlocks(direction: 1 | -1): void {
  for (const leaf of leaves.values()) {
    if (leaf.visibleNow && leaf.focusedNow && leaf.blockDecorations) leaf.blockDecorations.navigateBlocks(direction);
  }
}

export function clearLeafBlockSelection(leafId: number): boolean {
  return leaves.get(leafId)?.blockDecorations?.clearBlockSelection() ?? false;
}

export function setLeafInputState(
  leafId: number,
  s: Partial<Pick<LeafRecord, "inputFocus" | "inputTake" | "inputInsert" | "inputDraft" | "inputActive">>,
): void {
  const leaf = leaves.get(leafId);
  if (leaf) Object.assign(leaf, s);
}

export const leafInputDraft = (leafId: number) => leaves.get(leafId)?.inputDraft ?? "";

export type HintState = "dead" | "hidden" | "visible";

export function blockHintState(leafId: number): HintState {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.disposed || leaf.everSubmitted) return "dead";
  const tracker = leaf.blockDecorations;
  if (tracker?.hasAnyBlock()) return "dead";
  const slot = rendererPool().showing(leafId);
  if (!tracker || leaf.inputActive || !slot) return "hidden";
  const buf = xterm(slot).term.buffer.active;
  if (buf.viewportY !== buf.baseY) return "dead";
  for (let y = 0; y < xterm(slot).term.rows; y++) {
    if ((buf.getLine(buf.viewportY + y)?.translateToString(true) ?? "").trim() !== "") return "dead";
  }
  return "visible";
}
