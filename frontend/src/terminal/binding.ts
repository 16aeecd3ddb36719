// Binding leaves to the renderers of the shared pool: choosing and rebuilding a slot for a shown
// pane, parking it when the pane hides, and showing it again.
import { ptyHasForegroundJob } from "../frame/calls";
import { clock } from "../lib/clock";
import { kick, type LeafRecord, leaves } from "./leaves";
import { WEBGL_STALE_MS, type Slot } from "./pool";
import { attachHandlers } from "./sequences";
import { resetScreen } from "./renderer";
import { giveUpSlot, releasable, rendererPool, resolver, setRebindHandler, xterm } from "./slots";
import { searchDecorations } from "./theme";

function placeHost(slot: Slot, container: HTMLElement): void {
  if (slot.host.parentElement !== container) container.appendChild(slot.host);
}

export function bindLeaf(leaf: LeafRecord, o: { parked?: boolean } = {}): Slot | null {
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
  const { slot, retained } = pool.choose(leaf.id, leaf.cols > 0 && leaf.rows > 0 ? { cols: leaf.cols, rows: leaf.rows } : undefined);
  const r = xterm(slot);
  const term = r.term;
  leaf.hasSlot = true;
  const wasParked = slot.parked;
  const staleGl = performance.now() - slot.lastUsedAt > WEBGL_STALE_MS;
  // A block pane at its prompt gives its keys to the input bar, as on each change of its mode; any
  // other pane takes them itself, also on a renderer last bound to such a pane (a switched-off
  // field cannot take the focus).
  const toBar = leaf.blocks && leaf.blockMode === "prompt" && !!leaf.inputFocus;
  term.options.disableStdin = toBar || (leaf.shellExited && !leaf.spawnFailed);
  term.textarea?.toggleAttribute("disabled", toBar);
  placeHost(slot, container);
  pool.observe(slot, container);
  if (retained) {
    leaf.dormantRing.drain((b) => pool.write(slot, b));
    leaf.snapshot = null;
    // The renderer still holds this leaf's drawn screen; a show cut short when the leaf was hidden
    // must not leave it invisible.
    if (!slot.bindPending) slot.host.style.visibility = "";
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
  resetScreen(term);
  if (leaf.cols > 0 && leaf.rows > 0) term.resize(leaf.cols, leaf.rows);
  const snap = leaf.snapshot;
  const replays = !!snap || (!leaf.altScreenAtRelease && leaf.dormantRing.size > 0);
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
  // view holds back its frames. With nothing to replay (a new pane) it is shown at once.
  let shownYet = false;
  let fallback: (() => void) | undefined;
  const show = () => {
    if (shownYet || slot.currentLeafId !== leaf.id) return;
    shownYet = true;
    if (slot.unhideRaf !== null) cancelAnimationFrame(slot.unhideRaf);
    slot.unhideRaf = null;
    fallback?.();
    slot.host.style.visibility = "";
    if (replays || slot.webgl) pool.ensureWebgl(slot, true);
    else gpuAfterFirstScreen(leaf, slot);
    term.refresh(0, term.rows - 1);
    if (leaf.focusedNow && leaf.visibleNow && mayTakeFocus()) focusTerm(leaf, slot);
  };
  if (!replays) return show();
  fallback = clock.after(100, show);
  slot.unhideRaf = requestAnimationFrame(() => {
    slot.unhideRaf = requestAnimationFrame(show);
  });
}

// The GPU renderer's first frame builds its glyphs and takes several frames' time: a new pane's
// first screen (its prompt) is drawn by the renderer's own rows, and the GPU renderer takes over on
// the frame after, or once the shell has been quiet for a while.
const GPU_LATEST_MS = 1000;
function gpuAfterFirstScreen(leaf: LeafRecord, slot: Slot): void {
  const term = xterm(slot).term;
  let done = false;
  const attach = () => {
    if (done) return;
    done = true;
    drawn.dispose();
    cancelTimer();
    requestAnimationFrame(() => {
      if (slot.currentLeafId === leaf.id && !slot.parked) rendererPool().ensureWebgl(slot, false);
    });
  };
  const drawn = term.onRender(() => {
    const buf = term.buffer.active;
    if (buf.cursorX > 0 || buf.cursorY > 0) attach();
  });
  const cancelTimer = clock.after(GPU_LATEST_MS, attach);
}

function refresh(leaf: LeafRecord, slot: Slot): void {
  const term = xterm(slot).term;
  if (leaf.container) rendererPool().fit(slot, leaf.container, false);
  term.refresh(0, term.rows - 1);
  if (leaf.focusedNow && leaf.visibleNow && mayTakeFocus()) focusTerm(leaf, slot);
}

// A renderer bound or shown on its own (a freed renderer, a replay) takes the focus from a pane or
// a pane's input bar (a tab being left: a new tab opened from a block tab) or from nothing, never
// from a field elsewhere that the person is typing into.
function mayTakeFocus(): boolean {
  const a = document.activeElement;
  if (!a || a === document.body || a.closest("[data-leaf-id], [data-input-bar]")) return true;
  // A field in a view no longer shown (its tab hidden) holds nobody's typing; the web view keeps it
  // as the active element all the same.
  if (a instanceof HTMLElement && typeof a.checkVisibility === "function" && !a.checkVisibility()) return true;
  return !(a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement || (a instanceof HTMLElement && a.isContentEditable));
}

function unhide(leaf: LeafRecord, slot: Slot, recreateGl: boolean): void {
  const pool = rendererPool();
  pool.unpark(slot);
  slot.lastUsedAt = performance.now();
  if (recreateGl) pool.ensureWebgl(slot, !slot.webgl);
  refresh(leaf, slot);
}

export function focusTerm(leaf: LeafRecord, slot: Slot): void {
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
  // Colours are read at each search, so they follow the theme shown then; the add-on keeps the
  // marks of an unchanged text, so marks in other colours are cleared first.
  let colours = "";
  const options = () => {
    const decorations = searchDecorations();
    const key = JSON.stringify(decorations);
    if (key !== colours) {
      colours = key;
      search.clearDecorations();
    }
    return { decorations };
  };
  cb(leaf.id, {
    findNext: (t) => search.findNext(t, options()),
    findPrevious: (t) => search.findPrevious(t, options()),
    clear: () => search.clearDecorations(),
  });
}

export function hideLeaf(leaf: LeafRecord): void {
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

export function showLeaf(leaf: LeafRecord): void {
  leaf.hiddenReleaseTimer?.();
  leaf.hiddenReleaseTimer = null;
  bindLeaf(leaf);
}

// A shown pane whose renderer was taken by another (more panes shown than there are renderers)
// gets one again as soon as one is free: the focused pane first.
function rebindShownPanes(): void {
  const pool = rendererPool();
  const waiting = [...leaves.values()]
    .filter((l) => l.visibleNow && l.container && !l.disposed && !pool.showing(l.id))
    .sort((a, b) => Number(b.focusedNow) - Number(a.focusedNow));
  for (const leaf of waiting) {
    if (!pool.hasRoom()) return;
    bindLeaf(leaf);
  }
}

setRebindHandler(rebindShownPanes);
