// The shared pool of renderers and what the rest of the view asks of it: the slot holding a leaf's
// screen, the leaf resolver the pool calls back, and giving a hidden leaf's renderer up.
import { clock } from "../lib/clock";
import { kick, type LeafRecord, leafBusy, leaves } from "./leaves";
import { RendererPool, type LeafResolver, type Slot } from "./pool";
import { terminalPrefs } from "./prefs";
import { createRenderer, type XtermRenderer } from "./renderer";

const RELEASE_TEST_DELAY_MS = 300;

// Keys typed into a renderer; the session module, which owns input, names the function.
let typed: (leaf: LeafRecord, data: string | Uint8Array) => void = () => {};
export function setInputHandler(fn: typeof typed): void {
  typed = fn;
}

// Shown panes that lost their renderer get one back when one is free; the binding module names the
// function. It runs after the change that freed the renderer has settled (a pane that unmounts and
// the pane that mounts in its place), so a pane is not rebuilt only to lose its renderer again.
let rebind: () => void = () => {};
let rebindTimer: (() => void) | null = null;
export function setRebindHandler(fn: () => void): void {
  rebind = fn;
}

// A timer stands in when the web view holds back its frames (a hidden window).
const FRAME_FALLBACK_MS = 50;
function nextFrame(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    cancelTimer();
    cancelAnimationFrame(raf);
    fn();
  };
  const raf = requestAnimationFrame(run);
  const cancelTimer = clock.after(FRAME_FALLBACK_MS, run);
}

let poolInstance: RendererPool | null = null;

export function rendererPool(): RendererPool {
  if (!poolInstance) {
    poolInstance = new RendererPool({
      createRenderer: (_id, grid) => createRenderer(grid),
      now: () => performance.now(),
      nextFrame,
      webglEnabled: () => terminalPrefs().terminalWebglEnabled,
      scrollback: () => terminalPrefs().terminalScrollback,
      letGo: () => (window as { __VORN_LET_GO__?: () => void }).__VORN_LET_GO__?.(),
    });
    poolInstance.setResolver(resolver);
  }
  return poolInstance;
}

export const xterm = (slot: Slot) => slot.renderer as XtermRenderer;

// The slot whose renderer holds the leaf's screen, unless it still holds the previous leaf's.
export function heldSlot(leafId: number): Slot | undefined {
  const slot = rendererPool().holding(leafId);
  return slot && !slot.bindPending ? slot : undefined;
}

export const resolver: LeafResolver = {
  resolveLeaf(leafId) {
    const leaf = leaves.get(leafId);
    if (!leaf) return null;
    return {
      writeToPty: (data) => typed(leaf, data),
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
    // The renderer holds another screen from now on, or none: the pane's find must not search it,
    // nor keep a reaped renderer and its whole scrollback alive.
    leaf.callbacks.onSearchReady?.(leafId, null);
  },
  slotFreed() {
    if (rebindTimer !== null) return;
    rebindTimer = clock.after(0, () => {
      rebindTimer = null;
      rebind();
    });
  },
};

// The leaf gives up its renderer: the slot keeps the screen until another leaf needs it.
export function giveUpSlot(leaf: LeafRecord): void {
  const pool = rendererPool();
  const slot = pool.showing(leaf.id);
  if (!slot) return;
  leaf.cols = slot.renderer.term.cols;
  leaf.rows = slot.renderer.term.rows;
  leaf.altScreenAtRelease = slot.renderer.term.buffer.active.type === "alternate";
  leaf.hasSlot = false;
  pool.release(slot);
}

export function releasable(leaf: LeafRecord): boolean {
  if (leaf.visibleNow || leaf.blocks || leafBusy(leaf)) return false;
  const slot = rendererPool().showing(leaf.id);
  return !!slot && slot.renderer.term.buffer.active.type !== "alternate";
}

export function scheduleReleaseTest(leaf: LeafRecord): void {
  leaf.hiddenReleaseTimer?.();
  leaf.hiddenReleaseTimer = clock.after(RELEASE_TEST_DELAY_MS, () => {
    leaf.hiddenReleaseTimer = null;
    if (!leaf.disposed && releasable(leaf)) giveUpSlot(leaf);
  });
}
