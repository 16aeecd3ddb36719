// A leaf's session over its life: the open with one retry, the failure line and the restart on
// Enter, output to the renderer or the ring, input and the exit.
import { clock } from "../lib/clock";
import { attachHandlers } from "./sequences";
import { bindLeaf } from "./binding";
import { heldSlot, rendererPool, scheduleReleaseTest, setInputHandler, xterm } from "./slots";
import { type LeafRecord, leaves, MAX_PENDING_INPUT, sessionChanged } from "./leaves";
import { newMarkKey } from "./osc";
import { openPty, type PtyHandle } from "./pty";
import { resetScreen } from "./renderer";

const RETRY_DELAY_MS = 250;

const sleep = (ms: number) => new Promise<void>((r) => clock.after(ms, () => r()));

function errorText(e: unknown): string {
  return (typeof e === "string" ? e : e instanceof Error ? e.message : String(e))
    .replace(/[\x00-\x1f\x7f]/g, " ")
    .slice(0, 300);
}

export async function startSession(leaf: LeafRecord, cwd: string | null): Promise<void> {
  if (leaf.pty || leaf.ptyOpening || leaf.disposed) return;
  leaf.ptyOpening = true;
  const seq = ++leaf.openSeq;
  const size = { cols: leaf.cols || 80, rows: leaf.rows || 24 };
  // Known before any output of the new session can be parsed.
  leaf.markKey = newMarkKey();
  const args = { ...size, cwd, blocks: leaf.blocks, markKey: leaf.markKey, private: leaf.isPrivate };
  const onData = (bytes: Uint8Array, taken: () => void) => {
    if (leaf.openSeq === seq) output(leaf, bytes, taken);
    else taken();
  };
  const onExitMsg = (code: number | null) => {
    if (leaf.openSeq === seq) exited(leaf, code);
  };
  let handle: PtyHandle | null = null;
  let error: unknown = null;
  try {
    handle = await openPty(args, onData, onExitMsg);
  } catch (e) {
    console.warn("[vorn] openPty failed, retrying once:", e);
    await sleep(RETRY_DELAY_MS);
    if (leaf.disposed) error = e;
    else {
      try {
        handle = await openPty(args, onData, onExitMsg);
      } catch (e2) {
        error = e2;
      }
    }
  }
  leaf.ptyOpening = false;
  if (handle) {
    if (leaf.disposed || leaf.openSeq !== seq) {
      handle.close();
      return;
    }
    leaf.pty = handle;
    leaf.shell = handle.shell;
    leaf.spawnFailed = false;
    sessionChanged(leaf.id);
    if (leaf.pendingInput) {
      handle.write(leaf.pendingInput);
      leaf.pendingInput = "";
    }
    if (leaf.cols > 0 && leaf.rows > 0 && (leaf.cols !== size.cols || leaf.rows !== size.rows))
      handle.resize(leaf.cols, leaf.rows);
    return;
  }
  if (leaf.disposed) return;
  leaf.shellExited = true;
  leaf.spawnFailed = true;
  console.error("[vorn] shell spawn failed:", error);
  output(
    leaf,
    new TextEncoder().encode(
      `\r\n\x1b[31m[vorn] failed to start shell: ${errorText(error)}\x1b[0m\r\n\x1b[2mpress Enter to retry\x1b[0m\r\n`,
    ),
  );
}

// Starts the leaf's shell again (Enter after a failure, or on request).
export function restartLeaf(leafId: number, cwd?: string | null): void {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.disposed) return;
  leaf.pty?.close();
  leaf.pty = null;
  leaf.ptyOpening = false;
  leaf.openSeq++;
  leaf.snapshot = null;
  leaf.dormantRing.clear();
  leaf.pendingInput = "";
  leaf.pendingExit = null;
  leaf.submitted = null;
  leaf.shellExited = false;
  leaf.spawnFailed = false;
  leaf.commandRunning = false;
  leaf.altScreenAtRelease = false;
  const slot = heldSlot(leaf.id);
  if (slot) {
    const term = xterm(slot).term;
    resetScreen(term);
    term.options.disableStdin = false;
    slot.tracker?.dispose();
    if (slot.tracker) {
      slot.tracker = null;
      attachHandlers(slot, leaf);
    }
  }
  void startSession(leaf, cwd ?? leaf.initialCwd);
}

function output(leaf: LeafRecord, bytes: Uint8Array, taken?: () => void): void {
  const slot = heldSlot(leaf.id);
  if (slot) {
    rendererPool().write(slot, bytes, taken);
    return;
  }
  leaf.dormantRing.push(bytes);
  taken?.();
  if (!leaf.commandRunning && startsCommand(leaf, bytes)) {
    leaf.commandRunning = true;
    // A hidden pane that starts a command renders its output as it comes.
    if (leaf.container) bindLeaf(leaf, { parked: true });
  }
}

// Looks for the shell's own command-start mark in output that no renderer parses.
function startsCommand(leaf: LeafRecord, bytes: Uint8Array): boolean {
  if (leaf.markKey === "") return false;
  const mark = `\x1b]133;${leaf.markKey};C`;
  const n = Math.min(bytes.length, 4096);
  let text = leaf.scanTail;
  const start = bytes.length - n;
  for (let i = start; i < bytes.length; i++) text += String.fromCharCode(bytes[i]!);
  leaf.scanTail = text.slice(-(mark.length - 1));
  return text.includes(mark);
}

function exited(leaf: LeafRecord, code: number | null): void {
  leaf.shellExited = true;
  leaf.pty = null;
  leaf.pendingInput = "";
  leaf.commandRunning = false;
  const slot = heldSlot(leaf.id);
  if (slot) xterm(slot).term.options.disableStdin = true;
  scheduleReleaseTest(leaf);
  const cb = leaf.callbacks.onExit;
  if (cb) cb(leaf.id, code);
  else leaf.pendingExit = { code };
}

export function writeInput(leaf: LeafRecord, data: string | Uint8Array): void {
  if (leaf.spawnFailed) {
    const text = typeof data === "string" ? data : new TextDecoder().decode(data);
    if (text.includes("\r")) restartLeaf(leaf.id);
    return;
  }
  if (leaf.shellExited) return;
  leaf.promptLineOurs = true;
  if (leaf.pty) {
    leaf.pty.write(data);
    return;
  }
  const text = typeof data === "string" ? data : new TextDecoder().decode(data);
  if (leaf.pendingInput.length + text.length <= MAX_PENDING_INPUT) leaf.pendingInput += text;
}

// Keys typed into a leaf's renderer take the same way as text written to it.
setInputHandler(writeInput);
