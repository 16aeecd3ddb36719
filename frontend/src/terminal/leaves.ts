// The leaf records: one per pane of a terminal tab, created on first use and kept until the pane is
// disposed; the leaf of a session, the resize nudge, and the listeners of their block mode and block
// viewport.
import { ptyResize } from "../frame/calls";
import type { BlockModeText, CommandBlockTracker } from "./blocks";
import { agentPhaseStore } from "./agent";
import type { PtyHandle } from "./pty";
import { DormantRing } from "./ring";
import type { Snapshot } from "./pool";
import { loadTerminalFonts } from "./theme";

// Text typed before the session exists, at most this many characters.
export const MAX_PENDING_INPUT = 262144;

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
  // Takes text into the input bar, in front of what it holds.
  inputTake: ((text: string) => void) | null;
  // Puts text into the input bar at its caret, as if typed there.
  inputInsert: ((text: string) => void) | null;
  // Something was written to the shell since its prompt was drawn (so its line holds our text).
  promptLineOurs: boolean;
  typeaheadTimer: (() => void) | null;
  inputDraft: string;
  inputActive: boolean;
  everSubmitted: boolean;
  // The line last submitted to a block pane's shell, until the block that runs it takes it.
  submitted: string | null;
  // The shell program the last session opened with (null: the default shell); undefined before.
  shell: string | null | undefined;
  altScreenAtRelease: boolean;
  commandRunning: boolean;
  hiddenReleaseTimer: (() => void) | null;
  spawnFailed: boolean;
  inCommand: boolean;
  cwdWaiters: (() => void)[];
  cwdReported: boolean;
  scanTail: string;
  openSeq: number;
  // The key the current session's shell marks carry; empty before the first open.
  markKey: string;
}

export const leaves = new Map<number, LeafRecord>();
// Whether any pane reported its folder yet, and who waits for the first one.
export const firstCwd = { reported: false, waiters: [] as (() => void)[] };

export function leafBusy(leaf: LeafRecord): boolean {
  return leaf.commandRunning || (leaf.pty !== null && agentPhaseStore.phases.has(leaf.pty.id));
}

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
    inputTake: null,
    inputInsert: null,
    promptLineOurs: false,
    typeaheadTimer: null,
    inputDraft: "",
    inputActive: false,
    everSubmitted: false,
    submitted: null,
    shell: undefined,
    altScreenAtRelease: false,
    commandRunning: false,
    hiddenReleaseTimer: null,
    spawnFailed: false,
    inCommand: false,
    cwdWaiters: [],
    cwdReported: false,
    scanTail: "",
    openSeq: 0,
    markKey: "",
  };
}

export function leafRecord(leafId: number): LeafRecord | undefined {
  return leaves.get(leafId);
}

export function ensureLeaf(leafId: number, initialCwd: string | null, blocks: boolean): LeafRecord {
  let leaf = leaves.get(leafId);
  if (!leaf) {
    leaf = makeLeaf(leafId, initialCwd, blocks);
    leaves.set(leafId, leaf);
  }
  return leaf;
}

export function leafOfSession(sessionId: number): number | null {
  for (const leaf of leaves.values()) if (leaf.pty?.id === sessionId) return leaf.id;
  return null;
}

// The one-row resize nudge that makes a full-screen program redraw.
export function kick(leaf: LeafRecord): void {
  const pty = leaf.pty;
  if (!pty || leaf.rows <= 0 || leaf.cols <= 0) return;
  const { id } = pty;
  ptyResize(id, leaf.cols, leaf.rows + 1)
    .then(() => ptyResize(id, leaf.cols, leaf.rows))
    .catch((e) => console.error("[vorn] kickPty failed:", e));
}

export const leafBlockMode = (leafId: number): BlockModeText => leaves.get(leafId)?.blockMode ?? "prompt";

// Listeners are kept by leaf id: a pane's overlay subscribes before its leaf record exists.
export const modeListeners = new Map<number, Set<(mode: BlockModeText) => void>>();
export const viewListeners = new Map<number, Set<() => void>>();

function addListener<T>(map: Map<number, Set<T>>, leafId: number, fn: T): () => void {
  let set = map.get(leafId);
  if (!set) map.set(leafId, (set = new Set()));
  set.add(fn);
  return () => {
    set.delete(fn);
    if (set.size === 0 && map.get(leafId) === set) map.delete(leafId);
  };
}

// A leaf's session opened or ended.
export const sessionListeners = new Map<number, Set<() => void>>();
export const subscribeSession = (leafId: number, fn: () => void) => addListener(sessionListeners, leafId, fn);
export function sessionChanged(leafId: number): void {
  for (const fn of [...(sessionListeners.get(leafId) ?? [])]) fn();
}

export const subscribeBlockMode = (leafId: number, fn: (mode: BlockModeText) => void) =>
  addListener(modeListeners, leafId, fn);
export const subscribeBlocks = (leafId: number, fn: () => void) => addListener(viewListeners, leafId, fn);
