// A small pool of renderer instances shared by every terminal pane of the window, so that hidden
// tabs cost little: a hidden pane keeps a parked renderer, or gives it up and keeps a snapshot.
import type { IDisposable } from "@xterm/xterm";

import { clock } from "../lib/clock";
import type { CommandBlockTracker } from "./blocks";

export const MAX_SLOTS = 5;
export const FIT_DELAY_MS = 8;
export const PTY_RESIZE_DELAY_MS = 256;
export const WEBGL_RELEASE_MS = 30_000;
export const WEBGL_GIVEN_UP_MS = 1_000;
export const SLOT_REAP_MS = 45_000;
export const WEBGL_STALE_MS = 10_000;
export const WEBGL_RETRY_MS = 250;
export const WRITE_SLICE = 32 * 1024;
// What the renderers of panes other than the focused one may take in per frame, together: a pane
// that floods cannot hold the page's thread, so the focused pane's echo and every frame come soon.
export const BACKGROUND_BYTES_PER_FRAME = 128 * 1024;
// The least a pane is given at a time, and the most in one write to its renderer.
export const BACKGROUND_PIECE = 16 * 1024;
// While the person types into the focused pane (a key within this long), the other panes share one
// piece per TYPING_FEED_MS: their parsing and redrawing would otherwise hold each echo back by
// several frames on a slow machine.
export const TYPING_HOLD_MS = 300;
export const TYPING_FEED_MS = 100;
// A renderer with this much output still to parse is flooded: it draws a frame once per
// FLOOD_FRAME_MS at most, since drawing takes the page's thread from parsing and nobody reads frames
// that scroll past. The last output is drawn as soon as the renderer has caught up.
export const FLOOD_BYTES = 64 * 1024;
export const FLOOD_FRAME_MS = 100;
// From a key typed into the focused pane until the frame that shows its echo, the other shown
// panes draw no frame: the view repaints the box around every changed region of a frame, and a
// pane that changes beside the echo's row makes that box both panes, whose software repaint holds
// the echo back from the screen. Without an echo the hold ends after this long.
export const ECHO_HOLD_MS = 50;

// What the pool needs of a renderer instance. The real one is built in renderer.ts.
export interface RendererTerm {
  readonly cols: number;
  readonly rows: number;
  readonly buffer: { readonly active: { readonly type: "normal" | "alternate" } };
  options: { cursorBlink?: boolean; disableStdin?: boolean };
  resize(cols: number, rows: number): void;
  reset(): void;
  clear(): void;
  write(data: string | Uint8Array, callback?: () => void): void;
  focus(): void;
  blur(): void;
  refresh(start: number, end: number): void;
  dispose(): void;
}

export interface Renderer {
  term: RendererTerm;
  host: HTMLElement;
  fit(): void;
  serialize(lines: number): string;
  // Clears the screen and the scrollback and lets their lines go (a clear keeps them referenced).
  empty(): void;
  // Creates a WebGL renderer on the instance; throws when WebGL is unavailable.
  attachWebgl(onContextLoss: () => void): { dispose(): void; canvases: HTMLCanvasElement[] };
  // Input from the renderer (keys, paste, mouse reports) goes to the slot's current leaf.
  onInput(fn: (data: string | Uint8Array) => void): void;
  // Draws the rows waiting for the next animation frame now. The page's frame comes at once after
  // a drawing change, while an animation frame alone waits for the display's next tick.
  drawNow(): void;
  // Draws at most one frame per `gap` ms (0: every frame); rows held back are drawn when it ends.
  paceFrames(gap: number): void;
  // Draws no frame while held; rows changed meanwhile are drawn when the hold ends. A hold asked
  // for before the frame that the last one owes has come is not taken.
  holdFrames(held: boolean): void;
}

interface Write {
  data: string | Uint8Array;
  parsed?: () => void;
}

export interface Snapshot {
  data: string;
  cols: number;
  rows: number;
  alt: boolean;
}

export interface Slot {
  id: number;
  renderer: Renderer;
  host: HTMLElement;
  webgl: { dispose(): void; canvases: HTMLCanvasElement[] } | null;
  currentLeafId: number | null;
  retainedLeafId: number | null;
  parked: boolean;
  oscDisposers: IDisposable[];
  tracker: CommandBlockTracker | null;
  observer: ResizeObserver | null;
  observed: HTMLElement | null;
  fitTimer: (() => void) | null;
  ptyTimer: (() => void) | null;
  webglReapTimer: (() => void) | null;
  webglRetryTimer: (() => void) | null;
  slotReapTimer: (() => void) | null;
  unhideRaf: number | null;
  lastCols: number;
  lastRows: number;
  lastW: number;
  lastH: number;
  lastUsedAt: number;
  // Writes the renderer has not parsed yet (its backlog included), and what waits for them.
  unparsed: number;
  parsedWaiters: (() => void)[];
  // Output of a pane that is not the focused one, waiting for its share of a frame, and the bytes
  // of it that the renderer has been given and not parsed yet.
  backlog: Write[];
  backlogInRenderer: number;
  // Bytes of any pane given to the renderer and not parsed yet, and whether its frames are paced.
  bytesInRenderer: number;
  paced: boolean;
  // A leaf was given the slot but the previous leaf's output is still being parsed.
  bindPending: boolean;
  // The renderer drew an echo ahead of the frame; the next frame clears it.
  drewEarly: boolean;
}

// The pane side of the pool, registered once by the terminal view.
export interface LeafResolver {
  resolveLeaf(leafId: number): {
    writeToPty(data: string | Uint8Array): void;
    resizePty(cols: number, rows: number): void;
    kickPty(): void;
  } | null;
  evictLeaf(leafId: number): void;
  isLeafFocused(leafId: number): boolean;
  isLeafBlocks(leafId: number): boolean;
  isLeafBusy(leafId: number): boolean;
  isLeafVisible(leafId: number): boolean;
  storeSnapshot(leafId: number, snapshot: Snapshot | null): void;
  // A renderer was parked, given up or went away: a shown pane that lost its own may have one now.
  slotFreed(): void;
}

export interface PoolEnv {
  // grid: the cells of the pane the renderer is made for, when known.
  createRenderer(slotId: number, grid?: { cols: number; rows: number }): Renderer;
  now(): number;
  // Runs fn at the next frame (or soon after, when the page draws no frames).
  nextFrame(fn: () => void): void;
  webglEnabled(): boolean;
  scrollback(): number;
  // The reap let go of renderers' screens: the page's script heap may collect them now, where it
  // would wait for the page to allocate again.
  letGo(): void;
}

const noopResolver: LeafResolver = {
  resolveLeaf: () => null,
  evictLeaf: () => {},
  isLeafFocused: () => false,
  isLeafBlocks: () => false,
  isLeafBusy: () => false,
  isLeafVisible: () => false,
  storeSnapshot: () => {},
  slotFreed: () => {},
};

export class RendererPool {
  readonly slots: Slot[] = [];
  private resolver: LeafResolver = noopResolver;
  private recycler: HTMLElement | null = null;
  private nextId = 0;
  webglUnavailable = false;

  constructor(readonly env: PoolEnv) {}

  setResolver(r: LeafResolver): void {
    this.resolver = r;
  }

  // The off-screen home of free renderers.
  recyclerElement(): HTMLElement {
    if (this.recycler?.isConnected) return this.recycler;
    const el = document.createElement("div");
    el.setAttribute("data-vorn-recycler", "");
    el.setAttribute("aria-hidden", "true");
    el.style.cssText = "position:fixed;left:-99999px;top:-99999px;width:1024px;height:768px;overflow:hidden";
    document.body.appendChild(el);
    this.recycler = el;
    return el;
  }

  // The grid of a renderer last fitted to a box of this size (the same fonts make the same grid),
  // so a new pane's session can start at its size before its own renderer is fitted.
  gridOf(width: number, height: number): { cols: number; rows: number } | null {
    if (width <= 0 || height <= 0) return null;
    const s = this.slots.find(
      (x) => x.lastW === width && x.lastH === height && x.lastCols > 0 && x.lastRows > 0 &&
        x.renderer.term.cols === x.lastCols && x.renderer.term.rows === x.lastRows,
    );
    return s ? { cols: s.lastCols, rows: s.lastRows } : null;
  }

  showing(leafId: number): Slot | undefined {
    return this.slots.find((s) => s.currentLeafId === leafId);
  }

  retaining(leafId: number): Slot | undefined {
    return this.slots.find((s) => s.currentLeafId === null && s.retainedLeafId === leafId);
  }

  // The slot whose renderer holds the leaf's screen: shown, parked or free and retaining.
  holding(leafId: number): Slot | undefined {
    return this.showing(leafId) ?? this.retaining(leafId);
  }

  private newSlot(grid?: { cols: number; rows: number }): Slot {
    const id = this.nextId++;
    const renderer = this.env.createRenderer(id, grid);
    renderer.host.setAttribute("data-vorn-slot", String(id));
    const slot: Slot = {
      id,
      renderer,
      host: renderer.host,
      webgl: null,
      currentLeafId: null,
      retainedLeafId: null,
      parked: true,
      oscDisposers: [],
      tracker: null,
      observer: null,
      observed: null,
      fitTimer: null,
      ptyTimer: null,
      webglReapTimer: null,
      webglRetryTimer: null,
      slotReapTimer: null,
      unhideRaf: null,
      lastCols: 0,
      lastRows: 0,
      lastW: 0,
      lastH: 0,
      lastUsedAt: this.env.now(),
      unparsed: 0,
      parsedWaiters: [],
      backlog: [],
      backlogInRenderer: 0,
      bytesInRenderer: 0,
      paced: false,
      bindPending: false,
      drewEarly: false,
    };
    renderer.onInput((data) => {
      if (slot.currentLeafId === null) return;
      if (this.foreground(slot)) {
        this.typedAt = this.env.now();
        this.pace(slot);
        this.holdOthers(slot);
      }
      this.resolver.resolveLeaf(slot.currentLeafId)?.writeToPty(data);
    });
    if (!renderer.host.parentElement) this.recyclerElement().appendChild(renderer.host);
    this.slots.push(slot);
    return slot;
  }

  private score(s: Slot): number {
    const leaf = s.currentLeafId!;
    let score = 0;
    if (this.resolver.isLeafVisible(leaf)) score += 1000;
    if (s.renderer.term.buffer.active.type === "alternate") score += 100;
    if (this.resolver.isLeafBusy(leaf)) score += 80;
    if (this.resolver.isLeafBlocks(leaf)) score += 50;
    if (this.resolver.isLeafFocused(leaf)) score += 10;
    return score + s.lastUsedAt / 1e12;
  }

  // Picks the slot for a leaf that has none, evicting the weakest leaf when every slot is taken.
  // Answers the slot and whether it still retains this leaf's screen. A renderer made for it is made
  // at the leaf's grid, when known.
  choose(leafId: number, grid?: { cols: number; rows: number }): { slot: Slot; retained: boolean } {
    const free = this.slots.filter((s) => s.currentLeafId === null);
    let slot =
      free.find((s) => s.retainedLeafId === leafId) ??
      free.find((s) => s.retainedLeafId === null) ??
      (this.slots.length < MAX_SLOTS ? this.newSlot(grid) : undefined) ??
      free.sort((a, b) => a.lastUsedAt - b.lastUsedAt)[0];
    if (!slot) {
      slot = [...this.slots].sort((a, b) => this.score(a) - this.score(b))[0]!;
      const loser = slot.currentLeafId!;
      this.release(slot);
      this.resolver.evictLeaf(loser);
    }
    const retained = slot.retainedLeafId === leafId;
    // What the previous leaf has waiting goes in now, not frame by frame, so the slot is soon free
    // of it.
    if (!retained) this.flushBacklog(slot);
    if (!retained && slot.retainedLeafId !== null) this.dropRetention(slot);
    this.cancelReap(slot);
    slot.currentLeafId = leafId;
    slot.retainedLeafId = leafId;
    slot.lastUsedAt = this.env.now();
    return { slot, retained };
  }

  // Whether a leaf can have a renderer without taking one from a shown pane.
  hasRoom(): boolean {
    return (
      this.slots.length < MAX_SLOTS ||
      this.slots.some((s) => s.currentLeafId === null || !this.resolver.isLeafVisible(s.currentLeafId))
    );
  }

  // A snapshot taken on the way to showing another pane holds 5,000 lines at most; a whole one, the
  // whole scrollback.
  snapshot(slot: Slot, whole = false): Snapshot | null {
    const term = slot.renderer.term;
    const scrollback = this.env.scrollback();
    try {
      return {
        data: slot.renderer.serialize(whole ? scrollback : Math.min(5000, scrollback)),
        cols: term.cols,
        rows: term.rows,
        alt: term.buffer.active.type === "alternate",
      };
    } catch (e) {
      console.error("[vorn] serialize failed:", e);
      return null;
    }
  }

  // Every write of a leaf's bytes goes through here, so the pool knows what is still unparsed. The
  // focused pane's output goes to its renderer at once; other panes' output waits for its share of
  // a frame, behind what the same pane has waiting already.
  write(slot: Slot, data: string | Uint8Array, parsed?: () => void): void {
    slot.unparsed++;
    const w = { data, parsed };
    if (slot.backlog.length === 0 && this.foreground(slot)) this.writeNow(slot, w);
    else {
      slot.backlog.push(w);
      this.schedulePump();
    }
  }

  // The pane shown and focused, whose output is never held back.
  private foreground(slot: Slot): boolean {
    const leaf = slot.currentLeafId;
    return leaf !== null && this.resolver.isLeafFocused(leaf) && this.resolver.isLeafVisible(leaf);
  }

  private writeNow(slot: Slot, w: Write): void {
    let data = w.data;
    // The renderer yields to the page between the pieces it is given, never inside one: a large
    // batch goes in slices, so other panes' output and the frames come between them.
    if (data.length > WRITE_SLICE) {
      for (let i = 0; i + WRITE_SLICE < data.length; i += WRITE_SLICE)
        this.give(slot, typeof data === "string" ? data.slice(i, i + WRITE_SLICE) : data.subarray(i, i + WRITE_SLICE));
      const last = Math.floor((data.length - 1) / WRITE_SLICE) * WRITE_SLICE;
      data = typeof data === "string" ? data.slice(last) : data.subarray(last);
    }
    this.give(slot, data, () => {
      this.parsedOne(slot, w);
      this.drawEcho(slot);
    });
  }

  // Every write to a renderer: what it has left to parse decides the pace of its frames.
  private give(slot: Slot, data: string | Uint8Array, parsed?: () => void): void {
    const size = data.length;
    slot.bytesInRenderer += size;
    this.pace(slot);
    slot.renderer.term.write(data, () => {
      slot.bytesInRenderer = Math.max(0, slot.bytesInRenderer - size);
      this.pace(slot);
      parsed?.();
    });
  }

  // Frames are paced from the moment the renderer floods until it has caught up, except while the
  // person types into it: the echo of a key (a ^C to stop the flood) is drawn at once.
  private pace(slot: Slot): void {
    const typing = this.foreground(slot) && this.env.now() - this.typedAt < TYPING_HOLD_MS;
    const flooded = !typing && slot.bytesInRenderer >= (slot.paced ? 1 : FLOOD_BYTES);
    if (flooded === slot.paced) return;
    slot.paced = flooded;
    slot.renderer.paceFrames(flooded ? FLOOD_FRAME_MS : 0);
  }

  // Output that comes while the person types into the pane is mostly the echo of the keys: it is
  // drawn as soon as it is parsed rather than at the display's next tick, once per frame at most.
  private drawEcho(slot: Slot): void {
    if (slot.drewEarly || !this.foreground(slot) || this.env.now() - this.typedAt >= TYPING_HOLD_MS) return;
    slot.drewEarly = true;
    this.env.nextFrame(() => {
      slot.drewEarly = false;
      // The echo's frame has come: the others draw in the next.
      this.releaseHolds();
    });
    slot.renderer.drawNow();
  }

  private framesHeld: Slot[] = [];
  private holdTimer: (() => void) | null = null;

  // A key typed into `typed`: the other shown panes hold their frames until its echo is drawn.
  private holdOthers(typed: Slot): void {
    for (const s of this.slots) {
      if (s === typed || s.currentLeafId === null || s.parked || this.framesHeld.includes(s)) continue;
      this.framesHeld.push(s);
      s.renderer.holdFrames(true);
    }
    if (this.framesHeld.length > 0) this.holdTimer ??= clock.after(ECHO_HOLD_MS, () => this.releaseHolds());
  }

  private releaseHolds(): void {
    this.holdTimer?.();
    this.holdTimer = null;
    for (const s of this.framesHeld.splice(0)) s.renderer.holdFrames(false);
  }

  private parsedOne(slot: Slot, w: Write): void {
    w.parsed?.();
    // A disposed renderer has settled its count already.
    if (slot.unparsed === 0) return;
    slot.unparsed--;
    if (slot.unparsed === 0) this.runParsedWaiters(slot);
  }

  // Everything the pane has waiting goes to its renderer now.
  flushBacklog(slot: Slot): void {
    for (const w of slot.backlog.splice(0)) this.writeNow(slot, w);
  }

  private pumpScheduled = false;
  private pumpTurn = 0;
  private typedAt = -Infinity;
  private typingFedAt = -Infinity;

  private schedulePump(): void {
    if (this.pumpScheduled) return;
    this.pumpScheduled = true;
    this.env.nextFrame(() => this.pump());
  }

  // Once a frame: the focused pane takes all it has waiting, and the others share the frame's
  // budget, each only once its renderer has parsed its share of the frame before.
  private pump(): void {
    this.pumpScheduled = false;
    const ready: Slot[] = [];
    for (const s of this.slots) {
      if (s.backlog.length === 0) continue;
      if (this.foreground(s)) this.flushBacklog(s);
      else if (s.backlogInRenderer === 0) ready.push(s);
    }
    if (ready.length > 0) {
      const turn = this.pumpTurn++ % ready.length;
      const order = [...ready.slice(turn), ...ready.slice(0, turn)];
      const now = this.env.now();
      let budget = BACKGROUND_BYTES_PER_FRAME;
      if (now - this.typedAt < TYPING_HOLD_MS) {
        budget = now - this.typingFedAt >= TYPING_FEED_MS ? BACKGROUND_PIECE : 0;
        if (budget > 0) this.typingFedAt = now;
      }
      const share = Math.max(BACKGROUND_PIECE, Math.floor(budget / order.length));
      for (const s of order) {
        if (budget <= 0) break;
        budget -= this.feed(s, Math.min(share, budget));
      }
    }
    if (this.slots.some((s) => s.backlog.length > 0)) this.schedulePump();
  }

  // Gives the renderer up to n bytes of the slot's backlog, in order; answers how many.
  private feed(slot: Slot, n: number): number {
    let given = 0;
    while (given < n && slot.backlog.length > 0) {
      const head = slot.backlog[0]!;
      // The renderer parses a piece it is given in one go and yields only between pieces: small
      // pieces let the focused pane's echo and the bridge's deliveries in between.
      const room = Math.min(n - given, BACKGROUND_PIECE);
      let piece: Write;
      if (head.data.length <= room) {
        slot.backlog.shift();
        piece = head;
      } else {
        const d = head.data;
        piece = { data: typeof d === "string" ? d.slice(0, room) : d.subarray(0, room) };
        head.data = typeof d === "string" ? d.slice(room) : d.subarray(room);
      }
      const size = piece.data.length;
      given += size;
      slot.backlogInRenderer += size;
      this.give(slot, piece.data, () => {
        slot.backlogInRenderer = Math.max(0, slot.backlogInRenderer - size);
        // The last piece of a write completes it.
        if (piece === head) this.parsedOne(slot, head);
      });
    }
    return given;
  }

  // Runs fn once the renderer has parsed everything written to it so far (at once when it has).
  whenParsed(slot: Slot, fn: () => void): void {
    if (slot.unparsed === 0 && slot.parsedWaiters.length === 0) fn();
    else slot.parsedWaiters.push(fn);
  }

  private runParsedWaiters(slot: Slot): void {
    for (const fn of slot.parsedWaiters.splice(0)) fn();
  }

  // The retained leaf's screen moves into its snapshot; the renderer then holds nobody's screen.
  // Output of that leaf still being parsed is waited for: the snapshot then holds all of it, and
  // none of it can land on the screen of the leaf that takes the renderer next.
  dropRetention(slot: Slot, whole = false): void {
    const leaf = slot.retainedLeafId;
    if (leaf === null) return;
    slot.retainedLeafId = null;
    this.whenParsed(slot, () => {
      this.resolver.storeSnapshot(leaf, this.snapshot(slot, whole));
      this.detachHandlers(slot);
    });
  }

  // A free renderer gives its retained screen to the leaf's snapshot, whole, as the renderer held
  // it, and empties its scrollback.
  private forgetScreen(slot: Slot): void {
    if (slot.retainedLeafId === null) return;
    this.dropRetention(slot, true);
    this.whenParsed(slot, () => {
      if (slot.currentLeafId === null && slot.retainedLeafId === null) slot.renderer.empty();
    });
  }

  detachHandlers(slot: Slot): void {
    for (const d of slot.oscDisposers) d.dispose();
    slot.oscDisposers = [];
    slot.tracker?.dispose();
    slot.tracker = null;
  }

  // Hides a shown renderer, keeping it bound; its GPU context goes after a while.
  park(slot: Slot): void {
    slot.parked = true;
    slot.host.style.display = "none";
    this.cancelUnhide(slot);
    this.scheduleWebglRelease(slot);
    // A hidden pane's renderer may be taken by a shown pane that has none, though its leaf keeps it
    // while a job runs.
    this.resolver.slotFreed();
  }

  unpark(slot: Slot): void {
    slot.parked = false;
    slot.host.style.display = "";
    slot.webglReapTimer?.();
    slot.webglReapTimer = null;
  }

  // The leaf gives up the slot: the slot keeps its screen, parked and free, until it is reaped. Its
  // GPU renderer goes a second later: whoever shows the slot next makes a fresh one anyway, and a
  // context held meanwhile costs tens of MiB; but dropping it makes the terminal build its fallback
  // renderer's rows and styles, whose new style sheets restyle the whole page in the next frame
  // (tens of ms), work that must not land while the tab that replaced this pane draws its content.
  release(slot: Slot): void {
    this.stopObserving(slot);
    this.clearTimers(slot);
    if (!slot.parked) this.park(slot);
    slot.webglReapTimer?.();
    slot.webglReapTimer = clock.after(WEBGL_GIVEN_UP_MS, () => {
      slot.webglReapTimer = null;
      if (slot.parked) this.disposeWebgl(slot);
    });
    slot.currentLeafId = null;
    slot.lastUsedAt = this.env.now();
    this.recyclerElement().appendChild(slot.host);
    this.scheduleReap(slot);
    this.resolver.slotFreed();
  }

  private scheduleWebglRelease(slot: Slot): void {
    slot.webglReapTimer?.();
    slot.webglReapTimer = clock.after(WEBGL_RELEASE_MS, () => {
      slot.webglReapTimer = null;
      if (slot.parked) this.disposeWebgl(slot);
    });
  }

  private scheduleReap(slot: Slot): void {
    this.cancelReap(slot);
    slot.slotReapTimer = clock.after(SLOT_REAP_MS, () => {
      slot.slotReapTimer = null;
      if (slot.currentLeafId !== null) return;
      if (slot.unparsed > 0) {
        this.scheduleReap(slot);
        return;
      }
      const free = this.slots.filter((s) => s.currentLeafId === null);
      const newest = free.reduce((a, b) => (b.lastUsedAt > a.lastUsedAt ? b : a), free[0]!);
      // One idle renderer stays ready, holding nobody's screen: a retained scrollback costs the
      // renderer 12 bytes a cell, blank ones too (some 12 MiB for 10,000 lines of 100 columns), its
      // snapshot only the text.
      if (newest === slot) this.forgetScreen(slot);
      else this.disposeSlot(slot);
      this.env.letGo();
    });
  }

  private cancelReap(slot: Slot): void {
    slot.slotReapTimer?.();
    slot.slotReapTimer = null;
  }

  private cancelUnhide(slot: Slot): void {
    if (slot.unhideRaf !== null) cancelAnimationFrame(slot.unhideRaf);
    slot.unhideRaf = null;
  }

  private clearTimers(slot: Slot): void {
    slot.fitTimer?.();
    slot.ptyTimer?.();
    slot.webglRetryTimer?.();
    slot.fitTimer = slot.ptyTimer = slot.webglRetryTimer = null;
    this.cancelUnhide(slot);
  }

  disposeSlot(slot: Slot): void {
    const held = this.framesHeld.indexOf(slot);
    if (held >= 0) this.framesHeld.splice(held, 1);
    if (slot.retainedLeafId !== null && slot.currentLeafId === null) this.dropRetention(slot);
    // A renderer that goes away parses nothing more: what waited for it runs on what it has, and
    // what it never took in counts as taken.
    slot.unparsed = 0;
    for (const w of slot.backlog.splice(0)) w.parsed?.();
    slot.backlogInRenderer = 0;
    slot.bytesInRenderer = 0;
    this.pace(slot);
    this.runParsedWaiters(slot);
    this.detachHandlers(slot);
    this.stopObserving(slot);
    this.clearTimers(slot);
    this.cancelReap(slot);
    slot.webglReapTimer?.();
    slot.webglReapTimer = null;
    this.disposeWebgl(slot);
    try {
      slot.renderer.term.dispose();
    } catch (e) {
      console.error("[vorn] slot dispose failed:", e);
    }
    slot.host.remove();
    const i = this.slots.indexOf(slot);
    if (i >= 0) this.slots.splice(i, 1);
    this.resolver.slotFreed();
  }

  // A disposed leaf takes its renderer with it.
  disposeLeaf(leafId: number): void {
    for (const s of [...this.slots]) {
      if (s.currentLeafId === leafId || s.retainedLeafId === leafId) {
        s.retainedLeafId = null;
        s.currentLeafId = null;
        this.disposeSlot(s);
      }
    }
  }

  // ---- WebGL

  // Gives a shown slot a WebGL renderer when the preference asks for one.
  ensureWebgl(slot: Slot, fresh: boolean): void {
    if (!this.env.webglEnabled() || this.webglUnavailable) return;
    if (slot.webgl && !fresh) return;
    this.disposeWebgl(slot);
    try {
      slot.webgl = slot.renderer.attachWebgl(() => this.onContextLoss(slot));
    } catch (e) {
      // The DOM renderer serves; do not try again on every bind.
      this.webglUnavailable = true;
      slot.webgl = null;
      console.warn("[vorn-webgl] unavailable:", e);
    }
  }

  private onContextLoss(slot: Slot): void {
    this.disposeWebgl(slot);
    slot.webglRetryTimer?.();
    slot.webglRetryTimer = clock.after(WEBGL_RETRY_MS, () => {
      slot.webglRetryTimer = null;
      if (slot.currentLeafId !== null && !slot.parked) this.ensureWebgl(slot, false);
    });
  }

  disposeWebgl(slot: Slot): void {
    const gl = slot.webgl;
    if (!gl) return;
    slot.webgl = null;
    try {
      gl.dispose();
    } catch (e) {
      console.error("[vorn-webgl] dispose failed:", e);
    }
    for (const c of gl.canvases) {
      c.width = 0;
      c.height = 0;
    }
  }

  setWebglEnabled(on: boolean): void {
    this.webglUnavailable = false;
    for (const s of this.slots) {
      if (!on) this.disposeWebgl(s);
      else if (s.currentLeafId !== null && !s.parked) this.ensureWebgl(s, false);
    }
  }

  // ---- fitting

  // Watches the leaf's container: refits 8 ms after the last size change, and tells the session
  // 256 ms after the last change of cells.
  observe(slot: Slot, container: HTMLElement): void {
    if (slot.observed === container) return;
    this.stopObserving(slot);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      slot.fitTimer?.();
      slot.fitTimer = clock.after(FIT_DELAY_MS, () => {
        slot.fitTimer = null;
        if (slot.currentLeafId === null || slot.parked) return;
        const w = container.clientWidth;
        const h = container.clientHeight;
        if (w === slot.lastW && h === slot.lastH) return;
        this.fit(slot, container);
      });
    });
    ro.observe(container);
    slot.observer = ro;
    slot.observed = container;
  }

  stopObserving(slot: Slot): void {
    slot.observer?.disconnect();
    slot.observer = null;
    slot.observed = null;
  }

  // Fits the renderer to the container; answers whether the cell size changed.
  fit(slot: Slot, container: HTMLElement, resizeSessionNow = false): boolean {
    const w = container.clientWidth;
    const h = container.clientHeight;
    if (w <= 0 || h <= 0) return false;
    slot.lastW = w;
    slot.lastH = h;
    try {
      slot.renderer.fit();
    } catch {
      return false;
    }
    const { cols, rows } = slot.renderer.term;
    if (cols === slot.lastCols && rows === slot.lastRows) return false;
    slot.lastCols = cols;
    slot.lastRows = rows;
    const leaf = slot.currentLeafId;
    if (leaf === null) return true;
    slot.ptyTimer?.();
    slot.ptyTimer = null;
    if (resizeSessionNow) this.resolver.resolveLeaf(leaf)?.resizePty(cols, rows);
    else
      slot.ptyTimer = clock.after(PTY_RESIZE_DELAY_MS, () => {
        slot.ptyTimer = null;
        if (slot.currentLeafId === leaf) this.resolver.resolveLeaf(leaf)?.resizePty(cols, rows);
      });
    return true;
  }
}
