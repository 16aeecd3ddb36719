// The front end's side of a terminal session: one leaf record per pane, bound to a renderer of the
// shared pool while shown, fed by its session's output channel and writing keys back through
// raw-body pty_write.
import { useEffect, useMemo, useRef } from "react";

import { Channel } from "../frame/bridge";
import { ptyClose, ptyHasForegroundJob, ptyHasForegroundProcess, ptyOpen, ptyResize, ptyWrite } from "../frame/calls";
import { agentPhaseStore, listenAgentSignals, setAgentExitHandler, tabAgentSummary } from "./agent";
import { CommandBlockTracker, type BlockMatch, type BlockModeText, type VisibleBlocks } from "./blocks";
import { parseOsc52, parseOsc7 } from "./osc";
import { commandLineInput, framePaste } from "./paste";
import { RendererPool, WEBGL_STALE_MS, type LeafResolver, type Slot, type Snapshot } from "./pool";
import { effectiveFontSize, subscribeTerminalPrefs, terminalPrefs } from "./prefs";
import { redactTerminalText } from "./redact";
import { createRenderer, rendererOptions, writeClipboard, type XtermRenderer } from "./renderer";
import { DormantRing } from "./ring";
import { loadTerminalFonts, readTerminalTheme, terminalFontFamily } from "./theme";

export const MAX_PENDING_INPUT = 262144;
const RETRY_DELAY_MS = 250;
const RELEASE_TEST_DELAY_MS = 300;
const FIRST_CWD_LIMIT_MS = 4000;

export interface PtyHandle {
  id: number;
  write(text: string | Uint8Array): void;
  resize(cols: number, rows: number): void;
  close(): void;
}

export interface LeafCallbacks {
  onSearchReady?: (leafId: number, search: SearchApi | null) => void;
  onExit?: (leafId: number, code: number | null) => void;
  onCwd?: (leafId: number, cwd: string) => void;
}

export interface SearchApi {
  findNext(text: string): boolean;
  findPrevious(text: string): boolean;
  clear(): void;
}

export interface LeafRecord {
  id: number;
  pty: PtyHandle | null;
  ptyOpening: boolean;
  initialCwd: string | null;
  lastCwd: string | null;
  pendingExit: { code: number | null } | null;
  shellExited: boolean;
  callbacks: LeafCallbacks;
  visibleNow: boolean;
  focusedNow: boolean;
  disposed: boolean;
  ready: Promise<void>;
  cols: number;
  rows: number;
  container: HTMLElement | null;
  snapshot: Snapshot | null;
  dormantRing: DormantRing;
  pendingInput: string;
  hasSlot: boolean;
  blocks: boolean;
  isPrivate: boolean;
  blockMode: BlockModeText;
  blockDecorations: CommandBlockTracker | null;
  inputFocus: (() => void) | null;
  inputDraft: string;
  inputActive: boolean;
  everSubmitted: boolean;
  altScreenAtRelease: boolean;
  commandRunning: boolean;
  hiddenReleaseTimer: ReturnType<typeof setTimeout> | null;
  spawnFailed: boolean;
  inCommand: boolean;
  cwdWaiters: (() => void)[];
  cwdReported: boolean;
  scanTail: string;
  openSeq: number;
}

const leaves = new Map<number, LeafRecord>();

// ---- the pool

let poolInstance: RendererPool | null = null;

export function rendererPool(): RendererPool {
  if (!poolInstance) {
    poolInstance = new RendererPool({
      createRenderer: () => createRenderer(),
      now: () => performance.now(),
      webglEnabled: () => terminalPrefs().terminalWebglEnabled,
      scrollback: () => terminalPrefs().terminalScrollback,
    });
    poolInstance.setResolver(resolver);
    installGlobalListeners();
  }
  return poolInstance;
}

const xterm = (slot: Slot) => slot.renderer as XtermRenderer;

// The slot whose renderer holds the leaf's screen, unless it still holds the previous leaf's.
export function heldSlot(leafId: number): Slot | undefined {
  const slot = rendererPool().holding(leafId);
  return slot && !slot.bindPending ? slot : undefined;
}

function leafBusy(leaf: LeafRecord): boolean {
  return leaf.commandRunning || (leaf.pty !== null && agentPhaseStore.phases.has(leaf.pty.id));
}

export const resolver: LeafResolver = {
  resolveLeaf(leafId) {
    const leaf = leaves.get(leafId);
    if (!leaf) return null;
    return {
      writeToPty: (data) => writeInput(leaf, data),
      resizePty: (cols, rows) => {
        leaf.cols = cols;
        leaf.rows = rows;
        leaf.pty?.resize(cols, rows);
      },
      kickPty: () => kick(leaf),
    };
  },
  evictLeaf(leafId) {
    const leaf = leaves.get(leafId);
    if (leaf) leaf.hasSlot = false;
  },
  isLeafFocused: (id) => leaves.get(id)?.focusedNow ?? false,
  isLeafBlocks: (id) => leaves.get(id)?.blocks ?? false,
  isLeafBusy: (id) => {
    const leaf = leaves.get(id);
    return leaf ? leafBusy(leaf) : false;
  },
  isLeafVisible: (id) => leaves.get(id)?.visibleNow ?? false,
  storeSnapshot(leafId, snapshot) {
    const leaf = leaves.get(leafId);
    if (!leaf) return;
    leaf.snapshot = snapshot;
    leaf.altScreenAtRelease = snapshot?.alt ?? false;
    if (leaf.blockDecorations) leaf.blockDecorations = null;
  },
};

// ---- leaf records

function makeLeaf(id: number, initialCwd: string | null, blocks: boolean): LeafRecord {
  return {
    id,
    pty: null,
    ptyOpening: false,
    initialCwd,
    lastCwd: null,
    pendingExit: null,
    shellExited: false,
    callbacks: {},
    visibleNow: false,
    focusedNow: false,
    disposed: false,
    ready: Promise.all([loadTerminalFonts(), document.fonts?.ready]).then(() => {}),
    cols: 0,
    rows: 0,
    container: null,
    snapshot: null,
    dormantRing: new DormantRing(),
    pendingInput: "",
    hasSlot: false,
    blocks,
    isPrivate: false,
    blockMode: "prompt",
    blockDecorations: null,
    inputFocus: null,
    inputDraft: "",
    inputActive: false,
    everSubmitted: false,
    altScreenAtRelease: false,
    commandRunning: false,
    hiddenReleaseTimer: null,
    spawnFailed: false,
    inCommand: false,
    cwdWaiters: [],
    cwdReported: false,
    scanTail: "",
    openSeq: 0,
  };
}

export function leafRecord(leafId: number): LeafRecord | undefined {
  return leaves.get(leafId);
}

function ensureLeaf(leafId: number, initialCwd: string | null, blocks: boolean): LeafRecord {
  let leaf = leaves.get(leafId);
  if (!leaf) {
    leaf = makeLeaf(leafId, initialCwd, blocks);
    leaves.set(leafId, leaf);
  }
  return leaf;
}

// ---- the session

export async function openPty(
  o: { cols: number; rows: number; cwd: string | null; blocks: boolean },
  onData: (bytes: Uint8Array, taken: () => void) => void,
  onExit: (code: number | null) => void,
): Promise<PtyHandle> {
  // Paced: the back end sends more once the renderer has parsed what it has, so a flooding session
  // cannot fill the page faster than it draws and bury the other panes' output.
  const data: Channel<Uint8Array> = new Channel<Uint8Array>(
    (bytes) => onData(bytes, () => data.consumed(bytes.length)),
    { paced: true },
  );
  const exit = new Channel<number | null>();
  const detach = () => {
    data.close();
    exit.close();
  };
  exit.onmessage = (code) => {
    detach();
    onExit(typeof code === "number" ? code : null);
  };
  const shell = terminalPrefs().terminalShell.trim();
  let id: number;
  try {
    id = await ptyOpen({ ...o, shell: shell === "" ? null : shell, onData: data, onExit: exit });
  } catch (e) {
    detach();
    throw e;
  }
  let closed = false;
  return {
    id,
    write: (text) => {
      ptyWrite(id, text).catch(() => {});
    },
    resize: (cols, rows) => {
      ptyResize(id, cols, rows).catch(() => {});
    },
    close: () => {
      if (closed) return;
      closed = true;
      ptyClose(id).catch(() => {});
      detach();
    },
  };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function errorText(e: unknown): string {
  return (typeof e === "string" ? e : e instanceof Error ? e.message : String(e))
    .replace(/[\x00-\x1f\x7f]/g, " ")
    .slice(0, 300);
}

async function startSession(leaf: LeafRecord, cwd: string | null): Promise<void> {
  if (leaf.pty || leaf.ptyOpening || leaf.disposed) return;
  leaf.ptyOpening = true;
  const seq = ++leaf.openSeq;
  const size = { cols: leaf.cols || 80, rows: leaf.rows || 24 };
  const args = { ...size, cwd, blocks: leaf.blocks };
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
    leaf.spawnFailed = false;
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
  leaf.shellExited = false;
  leaf.spawnFailed = false;
  leaf.commandRunning = false;
  leaf.altScreenAtRelease = false;
  const slot = heldSlot(leaf.id);
  if (slot) {
    const term = xterm(slot).term;
    term.clear();
    term.reset();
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

// Looks for the command-start mark in output that no renderer parses.
function startsCommand(leaf: LeafRecord, bytes: Uint8Array): boolean {
  const n = Math.min(bytes.length, 4096);
  let text = leaf.scanTail;
  const start = bytes.length - n;
  for (let i = start; i < bytes.length; i++) text += String.fromCharCode(bytes[i]!);
  leaf.scanTail = text.slice(-8);
  return text.includes("\x1b]133;C");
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

function writeInput(leaf: LeafRecord, data: string | Uint8Array): void {
  if (leaf.spawnFailed) {
    const text = typeof data === "string" ? data : new TextDecoder().decode(data);
    if (text.includes("\r")) restartLeaf(leaf.id);
    return;
  }
  if (leaf.shellExited) return;
  if (leaf.pty) {
    leaf.pty.write(data);
    return;
  }
  const text = typeof data === "string" ? data : new TextDecoder().decode(data);
  if (leaf.pendingInput.length + text.length <= MAX_PENDING_INPUT) leaf.pendingInput += text;
}

function kick(leaf: LeafRecord): void {
  const pty = leaf.pty;
  if (!pty || leaf.rows <= 0 || leaf.cols <= 0) return;
  const { id } = pty;
  ptyResize(id, leaf.cols, leaf.rows + 1)
    .then(() => ptyResize(id, leaf.cols, leaf.rows))
    .catch((e) => console.error("[vorn] kickPty failed:", e));
}

// ---- handlers of the shell's sequences

function reportCwd(leaf: LeafRecord, dir: string): void {
  if (dir !== leaf.lastCwd) {
    leaf.lastCwd = dir;
    leaf.callbacks.onCwd?.(leaf.id, dir);
  }
  leaf.cwdReported = true;
  const waiters = leaf.cwdWaiters.splice(0);
  for (const w of waiters) w();
}

function setCommandRunning(leaf: LeafRecord, running: boolean): void {
  const was = leaf.commandRunning;
  leaf.commandRunning = running;
  if (was && !running) scheduleReleaseTest(leaf);
}

function setBlockMode(leaf: LeafRecord, slot: Slot, mode: BlockModeText): void {
  leaf.blockMode = mode;
  setCommandRunning(leaf, mode !== "prompt");
  const term = xterm(slot).term;
  if (mode === "prompt" && leaf.inputFocus) {
    // The input bar takes the keys at the prompt.
    term.options.disableStdin = true;
    term.textarea?.setAttribute("disabled", "");
    if (leaf.visibleNow && leaf.focusedNow) {
      const focus = leaf.inputFocus;
      setTimeout(() => focus(), 0);
    }
  } else {
    term.options.disableStdin = leaf.shellExited && !leaf.spawnFailed;
    term.textarea?.removeAttribute("disabled");
    if (leaf.visibleNow && leaf.focusedNow && mode !== "prompt") term.focus();
  }
  for (const fn of [...(modeListeners.get(leaf.id) ?? [])]) fn(mode);
}

function attachHandlers(slot: Slot, leaf: LeafRecord): void {
  const term = xterm(slot).term;
  const ds = slot.oscDisposers;
  ds.push(
    term.parser.registerOscHandler(52, (data) => {
      const text = parseOsc52(data);
      if (text !== null) void writeClipboard(text);
      return true;
    }),
  );
  if (leaf.blocks) {
    const tracker = new CommandBlockTracker(term, {
      onCwd: (dir) => reportCwd(leaf, dir),
      onMode: (mode) => setBlockMode(leaf, slot, mode),
      onViewport: () => {
        for (const fn of [...(viewListeners.get(leaf.id) ?? [])]) fn();
      },
    });
    slot.tracker = tracker;
    leaf.blockDecorations = tracker;
    return;
  }
  ds.push(
    term.parser.registerOscHandler(133, (data) => {
      const letter = data.split(";", 1)[0];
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
      if (leaf.inCommand) return true;
      const dir = parseOsc7(data);
      if (dir !== null) reportCwd(leaf, dir);
      return true;
    }),
  );
}

// ---- binding to renderers

function placeHost(slot: Slot, container: HTMLElement): void {
  if (slot.host.parentElement !== container) container.appendChild(slot.host);
}

function bindLeaf(leaf: LeafRecord, o: { parked?: boolean } = {}): Slot | null {
  const container = leaf.container;
  if (!container || leaf.disposed) return null;
  const pool = rendererPool();
  const shown = pool.showing(leaf.id);
  if (shown) {
    placeHost(shown, container);
    pool.observe(shown, container);
    if (!o.parked && shown.parked) unhide(leaf, shown, true);
    else if (!o.parked) refresh(leaf, shown);
    return shown;
  }
  const { slot, retained } = pool.choose(leaf.id);
  const r = xterm(slot);
  const term = r.term;
  leaf.hasSlot = true;
  const wasParked = slot.parked;
  const staleGl = performance.now() - slot.lastUsedAt > WEBGL_STALE_MS;
  term.options.disableStdin = leaf.shellExited && !leaf.spawnFailed;
  placeHost(slot, container);
  pool.observe(slot, container);
  if (retained) {
    leaf.dormantRing.drain((b) => pool.write(slot, b));
    leaf.snapshot = null;
    if (o.parked) return slot;
    pool.unpark(slot);
    if (!slot.webgl || wasParked || staleGl) pool.ensureWebgl(slot, true);
    refresh(leaf, slot);
    return slot;
  }
  slot.host.style.visibility = "hidden";
  // The screen is rebuilt once the previous leaf's output is parsed; until then this leaf's output
  // waits in its ring.
  slot.bindPending = true;
  pool.whenParsed(slot, () => rebuildScreen(leaf, slot, o));
  return slot;
}

function rebuildScreen(leaf: LeafRecord, slot: Slot, o: { parked?: boolean }): void {
  slot.bindPending = false;
  if (slot.currentLeafId !== leaf.id || leaf.disposed) {
    // The leaf lost the slot meanwhile; the renderer holds nobody's screen.
    if (slot.currentLeafId === null && slot.retainedLeafId === leaf.id) slot.retainedLeafId = null;
    return;
  }
  const pool = rendererPool();
  const term = xterm(slot).term;
  const container = leaf.container;
  if (!o.parked) pool.unpark(slot);
  term.clear();
  term.reset();
  if (leaf.cols > 0 && leaf.rows > 0) term.resize(leaf.cols, leaf.rows);
  const snap = leaf.snapshot;
  if (snap) {
    try {
      pool.write(slot, snap.data);
    } catch (e) {
      console.error("[vorn] snapshot replay failed:", e);
    }
  }
  if (leaf.altScreenAtRelease) leaf.dormantRing.clear();
  else leaf.dormantRing.drain((b) => pool.write(slot, b));
  leaf.snapshot = null;
  pool.write(slot, "\x1b[?25h");
  attachHandlers(slot, leaf);
  slot.lastCols = term.cols;
  slot.lastRows = term.rows;
  if (!o.parked && container && !slot.parked) {
    pool.fit(slot, container, true);
    // A recycled renderer may already have the container's size, so the fit changed nothing: the
    // session still has to hear it.
    if (term.cols !== leaf.cols || term.rows !== leaf.rows) resolver.resolveLeaf(leaf.id)?.resizePty(term.cols, term.rows);
  }
  if (leaf.altScreenAtRelease && !leaf.shellExited) kick(leaf);
  leaf.altScreenAtRelease = false;
  publishSearch(leaf, slot);
  if (o.parked || slot.parked) {
    slot.host.style.visibility = "";
    pool.park(slot);
    return;
  }
  // Shown two frames later, once the replayed screen is drawn; a timer stands in when the web
  // view holds back its frames.
  let shownYet = false;
  const show = () => {
    if (shownYet || slot.currentLeafId !== leaf.id) return;
    shownYet = true;
    if (slot.unhideRaf !== null) cancelAnimationFrame(slot.unhideRaf);
    slot.unhideRaf = null;
    clearTimeout(fallback);
    slot.host.style.visibility = "";
    pool.ensureWebgl(slot, true);
    term.refresh(0, term.rows - 1);
    if (leaf.focusedNow && leaf.visibleNow) focusTerm(leaf, slot);
  };
  const fallback = setTimeout(show, 100);
  slot.unhideRaf = requestAnimationFrame(() => {
    slot.unhideRaf = requestAnimationFrame(show);
  });
}

function refresh(leaf: LeafRecord, slot: Slot): void {
  const term = xterm(slot).term;
  if (leaf.container) rendererPool().fit(slot, leaf.container, false);
  term.refresh(0, term.rows - 1);
  if (leaf.focusedNow && leaf.visibleNow) focusTerm(leaf, slot);
}

function unhide(leaf: LeafRecord, slot: Slot, recreateGl: boolean): void {
  const pool = rendererPool();
  pool.unpark(slot);
  slot.lastUsedAt = performance.now();
  if (recreateGl) pool.ensureWebgl(slot, !slot.webgl);
  refresh(leaf, slot);
}

function focusTerm(leaf: LeafRecord, slot: Slot): void {
  if (leaf.blocks && leaf.blockMode === "prompt" && leaf.inputFocus) {
    leaf.inputFocus();
    return;
  }
  xterm(slot).term.focus();
}

function publishSearch(leaf: LeafRecord, slot: Slot): void {
  const search = xterm(slot).searchAddon;
  const cb = leaf.callbacks.onSearchReady;
  if (!cb) return;
  const opts = {
    decorations: {
      matchBackground: "#515c6a",
      activeMatchBackground: "#d18616",
      matchOverviewRuler: "#d18616",
      activeMatchColorOverviewRuler: "#ffd33d",
    },
  };
  cb(leaf.id, {
    findNext: (t) => search.findNext(t, opts),
    findPrevious: (t) => search.findPrevious(t, opts),
    clear: () => search.clearDecorations(),
  });
}

// The leaf gives up its renderer: the slot keeps the screen until another leaf needs it.
function giveUpSlot(leaf: LeafRecord): void {
  const pool = rendererPool();
  const slot = pool.showing(leaf.id);
  if (!slot) return;
  leaf.cols = slot.renderer.term.cols;
  leaf.rows = slot.renderer.term.rows;
  leaf.altScreenAtRelease = slot.renderer.term.buffer.active.type === "alternate";
  leaf.hasSlot = false;
  pool.release(slot);
}

function releasable(leaf: LeafRecord): boolean {
  if (leaf.visibleNow || leaf.blocks || leafBusy(leaf)) return false;
  const slot = rendererPool().showing(leaf.id);
  return !!slot && slot.renderer.term.buffer.active.type !== "alternate";
}

function hideLeaf(leaf: LeafRecord): void {
  const pool = rendererPool();
  const slot = pool.showing(leaf.id);
  if (!slot) return;
  pool.park(slot);
  if (!releasable(leaf)) return;
  const pty = leaf.pty;
  if (!pty) {
    giveUpSlot(leaf);
    return;
  }
  ptyHasForegroundJob(pty.id)
    .catch((e) => {
      console.error("[vorn] pty_has_foreground_job failed for leaf", leaf.id, e);
      return false;
    })
    .then((busy) => {
      if (!busy && releasable(leaf)) giveUpSlot(leaf);
    });
}

function scheduleReleaseTest(leaf: LeafRecord): void {
  if (leaf.hiddenReleaseTimer !== null) clearTimeout(leaf.hiddenReleaseTimer);
  leaf.hiddenReleaseTimer = setTimeout(() => {
    leaf.hiddenReleaseTimer = null;
    if (!leaf.disposed && releasable(leaf)) giveUpSlot(leaf);
  }, RELEASE_TEST_DELAY_MS);
}

function showLeaf(leaf: LeafRecord): void {
  if (leaf.hiddenReleaseTimer !== null) clearTimeout(leaf.hiddenReleaseTimer);
  leaf.hiddenReleaseTimer = null;
  bindLeaf(leaf);
}

// ---- module functions used by other parts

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
  writeInput(leaf, commandLineInput(line));
}

export function sendInterrupt(leafId: number): void {
  const leaf = leaves.get(leafId);
  if (leaf?.pty) leaf.pty.write("\x03");
}

// Pastes into the leaf's renderer as a paste from the clipboard would.
export function pasteToLeaf(leafId: number, text: string): void {
  const leaf = leaves.get(leafId);
  if (!leaf) return;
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
export const leafSessionId = (leafId: number) => leaves.get(leafId)?.pty?.id ?? null;
export function leafOfSession(sessionId: number): number | null {
  for (const leaf of leaves.values()) if (leaf.pty?.id === sessionId) return leaf.id;
  return null;
}

// Resolves once the leaf's shell reported its first directory, or after the limit.
export function waitForFirstCwd(leafId: number, limitMs = FIRST_CWD_LIMIT_MS): Promise<void> {
  const leaf = leaves.get(leafId);
  if (!leaf || leaf.cwdReported) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(done, limitMs);
    function done() {
      clearTimeout(t);
      resolve();
    }
    leaf.cwdWaiters.push(done);
  });
}

export function disposeLeaf(leafId: number): void {
  const leaf = leaves.get(leafId);
  if (!leaf) return;
  leaf.disposed = true;
  if (leaf.hiddenReleaseTimer !== null) clearTimeout(leaf.hiddenReleaseTimer);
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

export { readTerminalTheme };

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

// ---- block functions

export const leafBlockMode = (leafId: number): BlockModeText => leaves.get(leafId)?.blockMode ?? "prompt";

// Listeners are kept by leaf id: a pane's overlay subscribes before its leaf record exists.
const modeListeners = new Map<number, Set<(mode: BlockModeText) => void>>();
const viewListeners = new Map<number, Set<() => void>>();

function addListener<T>(map: Map<number, Set<T>>, leafId: number, fn: T): () => void {
  let set = map.get(leafId);
  if (!set) map.set(leafId, (set = new Set()));
  set.add(fn);
  return () => {
    set.delete(fn);
    if (set.size === 0 && map.get(leafId) === set) map.delete(leafId);
  };
}

export const subscribeBlockMode = (leafId: number, fn: (mode: BlockModeText) => void) =>
  addListener(modeListeners, leafId, fn);
export const subscribeBlocks = (leafId: number, fn: () => void) => addListener(viewListeners, leafId, fn);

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
  s: Partial<Pick<LeafRecord, "inputFocus" | "inputDraft" | "inputActive">>,
): void {
  const leaf = leaves.get(leafId);
  if (leaf) Object.assign(leaf, s);
}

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

// ---- window-wide listeners: preferences, theme, focus

let windowFocused = typeof document !== "undefined" ? document.hasFocus() : true;

function applyCursorBlink(): void {
  const on = terminalPrefs().terminalCursorBlink && windowFocused && document.visibilityState === "visible";
  for (const slot of rendererPool().slots) {
    const leaf = slot.currentLeafId === null ? undefined : leaves.get(slot.currentLeafId);
    const want = on && !!leaf?.focusedNow;
    if (slot.renderer.term.options.cursorBlink !== want) slot.renderer.term.options.cursorBlink = want;
  }
}

export function applyThemeToAll(): void {
  const theme = readTerminalTheme();
  for (const slot of rendererPool().slots) xterm(slot).term.options.theme = theme;
}

function refitAll(): void {
  const pool = rendererPool();
  for (const slot of pool.slots) {
    const leaf = slot.currentLeafId === null ? undefined : leaves.get(slot.currentLeafId);
    if (leaf?.container && !slot.parked) {
      slot.lastW = -1;
      pool.fit(slot, leaf.container, true);
    }
  }
}

let globalsInstalled = false;

function installGlobalListeners(): void {
  if (globalsInstalled || typeof window === "undefined") return;
  globalsInstalled = true;
  listenAgentSignals();
  setAgentExitHandler((sessionId) => {
    const leafId = leafOfSession(sessionId);
    const leaf = leafId === null ? undefined : leaves.get(leafId);
    if (leaf) scheduleReleaseTest(leaf);
  });
  subscribeTerminalPrefs((changed) => {
    const p = terminalPrefs();
    const pool = rendererPool();
    const opts = rendererOptions();
    let refit = false;
    for (const slot of pool.slots) {
      const o = xterm(slot).term.options;
      for (const key of changed) {
        if (key === "terminalFontSize" || key === "zoomLevel") {
          o.fontSize = effectiveFontSize(p);
          refit = true;
        } else if (key === "terminalFontFamily") {
          o.fontFamily = terminalFontFamily(p.terminalFontFamily);
          refit = true;
        } else if (key === "terminalLetterSpacing") {
          o.letterSpacing = p.terminalLetterSpacing;
          refit = true;
        } else if (key === "terminalFontWeight") o.fontWeight = p.terminalFontWeight;
        else if (key === "terminalScrollback") o.scrollback = p.terminalScrollback;
        else if (key === "backgroundKind") o.minimumContrastRatio = opts.minimumContrastRatio;
      }
    }
    if (changed.includes("terminalWebglEnabled")) pool.setWebglEnabled(p.terminalWebglEnabled);
    if (changed.includes("terminalCursorBlink")) applyCursorBlink();
    if (refit) refitAll();
  });
  window.addEventListener("focus", () => {
    windowFocused = true;
    applyCursorBlink();
  });
  window.addEventListener("blur", () => {
    windowFocused = false;
    applyCursorBlink();
  });
  document.addEventListener("visibilitychange", applyCursorBlink);
  // Theme changes land on the root element; renderers follow one frame later.
  let raf: number | null = null;
  new MutationObserver(() => {
    if (raf !== null) return;
    raf = requestAnimationFrame(() => {
      raf = null;
      applyThemeToAll();
    });
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style", "data-theme"] });
}

// ---- the hook

export interface TerminalSessionOptions extends LeafCallbacks {
  leafId: number;
  container: React.RefObject<HTMLElement | null>;
  visible: boolean;
  focused?: boolean;
  initialCwd?: string | null;
  blocks?: boolean;
  isPrivate?: boolean;
}

export interface TerminalSessionApi {
  write(text: string): boolean;
  focus(): void;
  getBuffer(lines?: number): string;
  getSelection(): string;
  applyTheme(): void;
  blockMode(): BlockModeText;
  selectBlockAt(y: number): void;
  readBlockId(id: string): ReturnType<CommandBlockTracker["readById"]>;
  subscribeBlocks(fn: () => void): () => void;
  visibleBlocks(): VisibleBlocks;
  searchBlock(id: string, text: string): BlockMatch[];
  revealMatch(hit: BlockMatch): void;
  clearSearch(): void;
}

export function useTerminalSession(o: TerminalSessionOptions): TerminalSessionApi {
  const { leafId, container, visible, focused = true, initialCwd = null, blocks = false } = o;
  const cbRef = useRef<LeafCallbacks>({});
  cbRef.current = { onSearchReady: o.onSearchReady, onExit: o.onExit, onCwd: o.onCwd };

  // Mounting: whenever the leaf, the container or the flavour changes.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    rendererPool();
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    leaf.blocks = blocks;
    leaf.isPrivate = !!o.isPrivate;
    let live = true;
    const callbacks: LeafCallbacks = {
      onSearchReady: (id, s) => cbRef.current.onSearchReady?.(id, s),
      onExit: (id, code) => cbRef.current.onExit?.(id, code),
      onCwd: (id, cwd) => cbRef.current.onCwd?.(id, cwd),
    };
    void leaf.ready.then(() => {
      if (!live || leaf.disposed) return;
      leaf.callbacks = callbacks;
      leaf.container = el;
      if (leaf.pendingExit) {
        const { code } = leaf.pendingExit;
        leaf.pendingExit = null;
        callbacks.onExit?.(leaf.id, code);
      }
      if (leaf.visibleNow) bindLeaf(leaf);
      if (!leaf.pty && !leaf.ptyOpening && !leaf.shellExited) void startSession(leaf, leaf.initialCwd);
    });
    return () => {
      live = false;
      if (leaf.container !== el) return;
      leaf.callbacks = {};
      giveUpSlot(leaf);
      leaf.container = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [leafId, container, blocks]);

  useEffect(() => {
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    leaf.isPrivate = !!o.isPrivate;
  }, [leafId, o.isPrivate]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    const was = leaf.visibleNow;
    leaf.visibleNow = visible;
    leaf.focusedNow = focused;
    if (!leaf.container) return;
    if (visible && !was) showLeaf(leaf);
    else if (!visible && was) hideLeaf(leaf);
    else if (visible && focused) {
      const slot = rendererPool().showing(leafId);
      if (slot && !slot.parked) focusTerm(leaf, slot);
    }
    applyCursorBlink();
  }, [leafId, visible, focused]); // eslint-disable-line react-hooks/exhaustive-deps

  return useMemo<TerminalSessionApi>(() => {
    const tracker = () => leaves.get(leafId)?.blockDecorations ?? null;
    return {
      write: (text) => writeToLeaf(leafId, text),
      focus: () => {
        const leaf = leaves.get(leafId);
        const slot = rendererPool().showing(leafId);
        if (leaf && slot) focusTerm(leaf, slot);
      },
      getBuffer: (lines = 200) => leafBuffer(leafId, lines),
      getSelection: () => leafSelection(leafId),
      applyTheme: applyThemeToAll,
      blockMode: () => leafBlockMode(leafId),
      selectBlockAt: (y) => tracker()?.selectBlockAt(y),
      readBlockId: (id) => tracker()?.readById(id) ?? null,
      subscribeBlocks: (fn) => subscribeBlocks(leafId, fn),
      visibleBlocks: () => tracker()?.visibleBlocks() ?? { blocks: [], sticky: null },
      searchBlock: (id, text) => tracker()?.searchBlock(id, text) ?? [],
      revealMatch: (hit) => tracker()?.revealMatch(hit),
      clearSearch: () => tracker()?.clearSearch(),
    };
  }, [leafId]);
}
