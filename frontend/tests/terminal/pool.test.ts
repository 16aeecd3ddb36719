// The renderer pool's rules with fake renderers and fake timers: how slots are chosen and scored,
// parked, freed, reaped, and how their GPU renderers come and go.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { applyAgentSignal, agentPhaseStore, tabAgentSummary } from "../../src/terminal/agent";
import {
  MAX_SLOTS,
  RendererPool,
  SLOT_REAP_MS,
  WEBGL_GIVEN_UP_MS,
  WEBGL_RELEASE_MS,
  WEBGL_RETRY_MS,
  WRITE_SLICE,
  BACKGROUND_BYTES_PER_FRAME,
  BACKGROUND_PIECE,
  FLOOD_BYTES,
  FLOOD_FRAME_MS,
  ECHO_HOLD_MS,
  TYPING_FEED_MS,
  TYPING_HOLD_MS,
  type LeafResolver,
  type Renderer,
} from "../../src/terminal/pool";

interface FakeLeaf {
  visible: boolean;
  focused: boolean;
  busy: boolean;
  blocks: boolean;
}

function fakeRenderer(
  log: string[],
  id: number,
  glFails: () => boolean,
): Renderer & { lose(): void; parse(writes?: number): void; type(data: string): void; pieces: number[]; serialized: number[]; pace: number; held: boolean } {
  let lose = () => {};
  let input: (data: string | Uint8Array) => void = () => {};
  // Writes are parsed later, when the test says so.
  let queued: { data: string | Uint8Array; done?: () => void }[] = [];
  let screen = "";
  const pieces: number[] = [];
  // The lines of scrollback each snapshot asked for.
  const serialized: number[] = [];
  const term = {
    cols: 80,
    rows: 24,
    buffer: { active: { type: "normal" as "normal" | "alternate" } },
    options: {},
    resize() {},
    reset() {},
    clear() {},
    write(data: string | Uint8Array, done?: () => void) {
      pieces.push(data.length);
      queued.push({ data, done });
    },
    focus() {},
    blur() {},
    refresh() {},
    dispose: () => log.push(`dispose ${id}`),
  };
  return {
    term,
    host: document.createElement("div"),
    fit() {},
    empty: () => log.push(`empty ${id}`),
    serialize: (lines) => {
      serialized.push(lines);
      return `screen of ${id}${screen}`;
    },
    attachWebgl(onLoss) {
      if (glFails()) throw new Error("no webgl");
      log.push(`gl+ ${id}`);
      lose = onLoss;
      return { dispose: () => log.push(`gl- ${id}`), canvases: [] };
    },
    onInput(fn) {
      input = fn;
    },
    drawNow: () => log.push(`draw ${id}`),
    pace: 0,
    paceFrames(gap) {
      this.pace = gap;
    },
    held: false,
    holdFrames(on) {
      this.held = on;
    },
    type: (data) => input(data),
    pieces,
    serialized,
    lose: () => lose(),
    // The oldest writes, or all of them.
    parse(writes = Infinity) {
      const q = queued.slice(0, writes);
      queued = queued.slice(q.length);
      for (const w of q) {
        screen += typeof w.data === "string" ? w.data : new TextDecoder().decode(w.data);
        w.done?.();
      }
    },
  };
}

let now = 0;
let log: string[];
let leaves: Map<number, FakeLeaf>;
let snapshots: Map<number, string | null>;
let evicted: number[];
let glFails = false;
let webgl = true;
let renderers: ReturnType<typeof fakeRenderer>[];
let frames: (() => void)[];
let freed: number;
let made: string[];
let scrollback: number;

// Runs the callbacks of the next frame.
function frame() {
  for (const fn of frames.splice(0)) fn();
}

function makePool() {
  const pool = new RendererPool({
    createRenderer: (id, grid) => {
      made.push(grid ? `${grid.cols}x${grid.rows}` : "default");
      const r = fakeRenderer(log, id, () => glFails);
      renderers.push(r);
      return r;
    },
    now: () => now,
    nextFrame: (fn) => frames.push(fn),
    webglEnabled: () => webgl,
    scrollback: () => scrollback,
    letGo: () => log.push("let go"),
  });
  const resolver: LeafResolver = {
    resolveLeaf: () => ({ writeToPty() {}, resizePty() {}, kickPty() {} }),
    evictLeaf: (id) => evicted.push(id),
    isLeafFocused: (id) => leaves.get(id)!.focused,
    isLeafBlocks: (id) => leaves.get(id)!.blocks,
    isLeafBusy: (id) => leaves.get(id)!.busy,
    isLeafVisible: (id) => leaves.get(id)!.visible,
    storeSnapshot: (id, s) => snapshots.set(id, s?.data ?? null),
    slotFreed: () => freed++,
  };
  pool.setResolver(resolver);
  return pool;
}

beforeEach(() => {
  vi.useFakeTimers();
  now = 1000;
  scrollback = 2000;
  log = [];
  leaves = new Map();
  snapshots = new Map();
  evicted = [];
  glFails = false;
  webgl = true;
  renderers = [];
  frames = [];
  freed = 0;
  made = [];
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const leaf = (id: number, o: Partial<FakeLeaf> = {}) =>
  leaves.set(id, { visible: true, focused: false, busy: false, blocks: false, ...o });

// A focused pane (1) and another (2), each on a renderer of its own.
function focusedAndOther() {
  const pool = makePool();
  leaf(1, { focused: true });
  leaf(2);
  const [a, b] = [1, 2].map((id) => pool.choose(id).slot);
  const [ra, rb] = [a, b].map((sl) => renderers[sl!.id]!);
  return { pool, a, b, ra, rb };
}

describe("six panes on at most five renderers", () => {
  test("the sixth visible pane evicts the lowest score; a focused visible pane goes last", () => {
    const pool = makePool();
    // 1: focused, 2: busy, 3: block pane, 4: plain, 5: alternate screen
    leaf(1, { focused: true });
    leaf(2, { busy: true });
    leaf(3, { blocks: true });
    leaf(4);
    leaf(5);
    for (const id of [1, 2, 3, 4, 5]) {
      now += 10;
      pool.choose(id);
    }
    (pool.showing(5)!.renderer.term.buffer.active as { type: string }).type = "alternate";
    expect(pool.slots).toHaveLength(MAX_SLOTS);
    leaf(6);
    const { slot, retained } = pool.choose(6);
    expect(retained).toBe(false);
    expect(pool.slots).toHaveLength(MAX_SLOTS);
    // all visible (1000 each): 4 has nothing else and loses
    expect(evicted).toEqual([4]);
    expect(slot.currentLeafId).toBe(6);
    // the screen of 4 went into its snapshot before the slot changed hands
    expect(snapshots.get(4)).toBe(`screen of ${slot.id}`);

    // Then: 1 (focused 10) < 3 (blocks 50) < 2 (busy 80) < 5 (alt 100); 6 is newest plain and visible.
    leaf(7);
    leaves.get(6)!.focused = true;
    pool.choose(7);
    expect(evicted.at(-1)).toBe(1);
    leaf(8);
    pool.choose(8);
    expect(evicted.at(-1)).toBe(7);
  });

  test("hidden panes are evicted before visible ones", () => {
    const pool = makePool();
    for (const id of [1, 2, 3, 4, 5]) {
      leaf(id, { busy: true });
      now += 10;
      pool.choose(id);
    }
    leaves.get(3)!.visible = false;
    leaf(6);
    pool.choose(6);
    expect(evicted).toEqual([3]);
  });

  test("a free slot that still holds the pane's screen is taken back without replay", () => {
    const pool = makePool();
    leaf(1);
    leaf(2);
    const a = pool.choose(1).slot;
    pool.choose(2);
    pool.release(a);
    expect(a.currentLeafId).toBeNull();
    expect(a.retainedLeafId).toBe(1);
    expect(a.parked).toBe(true);
    expect(pool.choose(1)).toMatchObject({ slot: a, retained: true });
    // another leaf takes a free slot holding nobody's screen before a retaining one
    pool.release(a);
    leaf(3);
    const c = pool.choose(3);
    expect(c.slot).not.toBe(a);
    expect(pool.slots).toHaveLength(3);
    expect(a.retainedLeafId).toBe(1);
  });

  test("a renderer taken while it still parses a pane's output snapshots that pane after the parse", () => {
    const pool = makePool();
    leaf(1, { visible: false });
    leaf(2);
    const { slot } = pool.choose(1);
    pool.write(slot, ": the last of pane 1");
    pool.release(slot);
    const order: string[] = [];
    // every other slot is taken, so pane 2 gets the one still parsing
    for (let i = 1; i < MAX_SLOTS; i++) {
      leaf(100 + i);
      pool.choose(100 + i);
    }
    expect(pool.choose(2).slot).toBe(slot);
    expect(snapshots.has(1)).toBe(false);
    expect(pool.holding(1)).toBeUndefined();
    pool.whenParsed(slot, () => order.push("pane 2 rebuilds"));
    expect(order).toEqual([]);
    renderers[slot.id]!.parse();
    expect(snapshots.get(1)).toBe(`screen of ${slot.id}: the last of pane 1`);
    expect(order).toEqual(["pane 2 rebuilds"]);
    // with nothing unparsed, it runs at once
    pool.whenParsed(slot, () => order.push("at once"));
    expect(order.at(-1)).toBe("at once");
  });

  test("a large batch goes to the renderer in slices, and counts as parsed after the last", () => {
    const pool = makePool();
    leaf(1, { focused: true });
    const { slot } = pool.choose(1);
    const r = renderers[slot.id]!;
    r.pieces.length = 0;
    const parsed: string[] = [];
    const bytes = new TextEncoder().encode("y".repeat(WRITE_SLICE * 2 + 5));
    pool.write(slot, bytes, () => parsed.push("batch"));
    expect(r.pieces).toEqual([WRITE_SLICE, WRITE_SLICE, 5]);
    r.parse();
    expect(parsed).toEqual(["batch"]);
    expect(r.serialize(0)).toBe(`screen of ${slot.id}${"y".repeat(WRITE_SLICE * 2 + 5)}`);
  });

  test("a renderer made for a pane is made at its grid; one taken over keeps its own", () => {
    const pool = makePool();
    for (const id of [1, 2, 3, 4, 5, 6]) leaf(id, { visible: false });
    pool.choose(1, { cols: 117, rows: 41 });
    pool.choose(2);
    for (const id of [3, 4, 5]) pool.choose(id, { cols: 90, rows: 30 });
    pool.choose(6, { cols: 50, rows: 10 });
    expect(made).toEqual(["117x41", "default", "90x30", "90x30", "90x30"]);
  });

  test("with every slot free and retaining, the least recently used one is taken", () => {
    const pool = makePool();
    for (const id of [1, 2, 3, 4, 5]) {
      leaf(id);
      now += 10;
      pool.choose(id);
    }
    for (const id of [3, 1, 5, 2, 4]) {
      now += 10;
      pool.release(pool.showing(id)!);
    }
    leaf(6);
    const { slot } = pool.choose(6);
    expect(snapshots.has(3)).toBe(true);
    expect(slot.retainedLeafId).toBe(6);
    expect(evicted).toEqual([]);
  });
});

describe("output of the focused pane first", () => {
  const text = (bytes: Uint8Array[]) => bytes.map((b) => new TextDecoder().decode(b)).join("");
  const given = (r: ReturnType<typeof fakeRenderer>) => r.pieces.reduce((a, b) => a + b, 0);

  test("other panes share a frame's budget, each once its renderer has parsed its last share", () => {
    const pool = makePool();
    leaf(1, { focused: true });
    leaf(2);
    leaf(3, { visible: false });
    const [a, b, c] = [1, 2, 3].map((id) => pool.choose(id).slot);
    pool.park(c!);
    const [ra, rb, rc] = [a, b, c].map((sl) => renderers[sl!.id]!);
    const acks: string[] = [];
    const flood = (ch: string) => new TextEncoder().encode(ch.repeat(BACKGROUND_BYTES_PER_FRAME * 2));
    const sent = { b: [flood("b"), flood("B")], c: [flood("c")] };
    pool.write(b!, sent.b[0]!, () => acks.push("b1"));
    pool.write(b!, sent.b[1]!, () => acks.push("b2"));
    pool.write(c!, sent.c[0]!, () => acks.push("c1"));
    pool.write(a!, "echo", () => acks.push("a"));
    // The focused pane's echo is in its renderer before any frame; the floods wait for theirs.
    expect(ra!.pieces).toEqual([4]);
    expect(given(rb!) + given(rc!)).toBe(0);
    ra!.parse();
    expect(acks).toEqual(["a"]);

    frame();
    // The frame's budget, shared; neither takes more until its renderer has parsed its share.
    expect(given(rb!)).toBe(BACKGROUND_BYTES_PER_FRAME / 2);
    expect(given(rc!)).toBe(BACKGROUND_BYTES_PER_FRAME / 2);
    // In pieces the renderer can yield between.
    expect([...rb!.pieces, ...rc!.pieces].every((n) => n <= BACKGROUND_PIECE)).toBe(true);
    frame();
    expect(given(rb!) + given(rc!)).toBe(BACKGROUND_BYTES_PER_FRAME);
    let frames = 2;
    while (acks.length < 4) {
      rb!.parse();
      rc!.parse();
      const before = given(rb!) + given(rc!);
      frame();
      frames++;
      expect(given(rb!) + given(rc!) - before).toBeLessThanOrEqual(BACKGROUND_BYTES_PER_FRAME);
      expect(frames).toBeLessThan(1000);
    }
    // Every write is acknowledged once, after all of it was parsed, in order within a pane.
    expect(acks.filter((x) => x.startsWith("b"))).toEqual(["b1", "b2"]);
    expect(acks).toContain("c1");
    // Nothing lost, nothing out of order (compared without printing megabytes on a failure).
    expect(renderers[b!.id]!.serialize(0) === `screen of ${b!.id}${text(sent.b)}`).toBe(true);
    expect(renderers[c!.id]!.serialize(0) === `screen of ${c!.id}${text(sent.c)}`).toBe(true);
  });

  test("while the person types into the focused pane, the others take one piece now and then", () => {
    const { pool, b, ra, rb } = focusedAndOther();
    pool.write(b!, "f".repeat(BACKGROUND_BYTES_PER_FRAME * 4));
    const fed = () => {
      const before = given(rb!);
      frame();
      rb!.parse();
      return given(rb!) - before;
    };
    expect(fed()).toBe(BACKGROUND_BYTES_PER_FRAME);
    // A key typed by the person (not a pane that is not focused) holds the others back...
    renderers[b!.id]!.type("z");
    expect(fed()).toBe(BACKGROUND_BYTES_PER_FRAME);
    ra!.type("k");
    expect(fed()).toBe(BACKGROUND_PIECE);
    expect(fed()).toBe(0);
    now += TYPING_FEED_MS;
    ra!.type("l");
    expect(fed()).toBe(BACKGROUND_PIECE);
    expect(fed()).toBe(0);
    // ...until the typing has stopped for a while; nothing of theirs is lost meanwhile.
    now += TYPING_HOLD_MS;
    expect(fed()).toBe(BACKGROUND_BYTES_PER_FRAME);
    while (given(rb!) < BACKGROUND_BYTES_PER_FRAME * 4) expect(fed()).toBeGreaterThan(0);
    expect(rb!.serialize(0) === `screen of ${b!.id}${"f".repeat(BACKGROUND_BYTES_PER_FRAME * 4)}`).toBe(true);
  });

  test("while the person types, the focused pane draws its output once parsed, once a frame at most", () => {
    const { pool, a, b, ra, rb } = focusedAndOther();
    const draws = () => log.filter((l) => l.startsWith("draw "));
    const cases: { step: string; act: () => void; drawn: string[] }[] = [
      { step: "output nobody typed for waits for the frame", act: () => pool.write(a!, "motd"), drawn: [] },
      { step: "a key typed into another pane does not count", act: () => (rb!.type("z"), pool.write(a!, "m")), drawn: [] },
      { step: "the echo of a key is drawn once parsed", act: () => (ra!.type("k"), pool.write(a!, "k")), drawn: [`draw ${a!.id}`] },
      { step: "more output in the same frame waits for it", act: () => pool.write(a!, "k2"), drawn: [] },
      { step: "the next frame may draw early again", act: () => (frame(), pool.write(a!, "l")), drawn: [`draw ${a!.id}`] },
      { step: "another pane's output is never drawn early", act: () => (frame(), pool.write(b!, "bg"), frame(), rb!.parse()), drawn: [] },
      { step: "nor the focused pane's once the typing stopped", act: () => ((now += TYPING_HOLD_MS), frame(), pool.write(a!, "late")), drawn: [] },
    ];
    for (const c of cases) {
      const before = draws().length;
      c.act();
      // Nothing is drawn before the renderer has parsed it.
      expect(draws().length, c.step).toBe(before);
      ra!.parse();
      expect(draws().slice(before), c.step).toEqual(c.drawn);
    }
    expect(ra!.serialize(0)).toBe(`screen of ${a!.id}motdmkk2llate`);
  });

  test("a pane that gains the focus takes what it has waiting at the next frame, and then at once", () => {
    const pool = makePool();
    leaf(1);
    const { slot } = pool.choose(1);
    const r = renderers[slot.id]!;
    pool.write(slot, "x".repeat(BACKGROUND_BYTES_PER_FRAME * 3));
    pool.write(slot, "tail");
    frame();
    expect(given(r)).toBe(BACKGROUND_BYTES_PER_FRAME);
    const backgroundPieces = r.pieces.length;
    leaves.get(1)!.focused = true;
    frame();
    expect(given(r)).toBe(BACKGROUND_BYTES_PER_FRAME * 3 + 4);
    expect(r.pieces.slice(backgroundPieces).every((n) => n <= WRITE_SLICE)).toBe(true);
    r.parse();
    const screen = r.serialize(0);
    expect(screen.length).toBe(`screen of ${slot.id}`.length + BACKGROUND_BYTES_PER_FRAME * 3 + 4);
    expect(screen.endsWith("xtail")).toBe(true);
    pool.write(slot, "!");
    expect(r.pieces.at(-1)).toBe(1);
  });

  test("a flooded renderer paces its frames until it has caught up, or the person types into it", () => {
    const { pool, a, b, ra, rb } = focusedAndOther();
    const flood = "f".repeat(FLOOD_BYTES + WRITE_SLICE);
    const cases: { step: string; act: () => void; pace: number }[] = [
      { step: "output a frame can take in is drawn each frame", act: () => pool.write(a!, "x".repeat(FLOOD_BYTES - 1)), pace: 0 },
      { step: "past the mark it is paced", act: () => pool.write(a!, "y"), pace: FLOOD_FRAME_MS },
      { step: "and stays so while anything is left to parse", act: () => (pool.write(a!, flood), ra!.parse(4)), pace: FLOOD_FRAME_MS },
      { step: "until the renderer has caught up", act: () => ra!.parse(), pace: 0 },
      { step: "a key typed into the pane ends the pacing at once", act: () => (pool.write(a!, flood), ra!.type("\x03")), pace: 0 },
      { step: "output that comes while the typing goes on is not paced", act: () => pool.write(a!, flood), pace: 0 },
      { step: "once the typing stopped, a flood is paced again", act: () => ((now += TYPING_HOLD_MS), pool.write(a!, "z")), pace: FLOOD_FRAME_MS },
    ];
    for (const c of cases) {
      c.act();
      expect(ra!.pace, c.step).toBe(c.pace);
    }
    ra!.parse();
    expect(ra!.pace).toBe(0);
    expect(ra!.serialize(0) === `screen of ${a!.id}${"x".repeat(FLOOD_BYTES - 1)}y${flood.repeat(3)}z`).toBe(true);

    // Another pane's flood, fed frame by frame, is paced as well; a renderer that goes ends it.
    pool.write(b!, "b".repeat(BACKGROUND_BYTES_PER_FRAME * 2));
    frame();
    expect(rb!.pace).toBe(FLOOD_FRAME_MS);
    pool.disposeSlot(b!);
    expect(rb!.pace).toBe(0);
  });

  test("a key typed into the focused pane holds the other shown panes' frames until its echo's frame", () => {
    const { pool, a, b, ra, rb } = focusedAndOther();
    pool.unpark(a!);
    pool.unpark(b!);
    leaf(3, { visible: false });
    const c = pool.choose(3).slot;
    const rc = renderers[c.id]!;
    const held = () => [ra!.held, rb!.held, rc.held];
    const cases: { step: string; act: () => void; held: boolean[] }[] = [
      { step: "a key into another pane holds nothing", act: () => rb!.type("z"), held: [false, false, false] },
      { step: "a key into the focused pane holds the shown others", act: () => ra!.type("k"), held: [false, true, false] },
      { step: "its echo, drawn once parsed, keeps the hold", act: () => (pool.write(a!, "k"), ra!.parse()), held: [false, true, false] },
      { step: "the echo's frame ends it", act: () => frame(), held: [false, false, false] },
      { step: "the next key holds again", act: () => ra!.type("l"), held: [false, true, false] },
      { step: "a key with no echo ends its hold after a while", act: () => vi.advanceTimersByTime(ECHO_HOLD_MS), held: [false, false, false] },
    ];
    for (const c of cases) {
      c.act();
      expect(held(), c.step).toEqual(c.held);
    }
    // A renderer that goes while held is not released afterwards.
    ra!.type("m");
    pool.disposeSlot(b!);
    rb!.held = true;
    vi.advanceTimersByTime(ECHO_HOLD_MS);
    expect(rb!.held).toBe(true);
  });

  test("a renderer taken by another pane or disposed is rid of the backlog of the pane it held", () => {
    const pool = makePool();
    leaf(1, { visible: false });
    leaf(2, { focused: true });
    const { slot } = pool.choose(1);
    const acks: string[] = [];
    pool.write(slot, "1".repeat(BACKGROUND_PIECE * 4), () => acks.push("one"));
    pool.release(slot);
    for (let i = 1; i < MAX_SLOTS; i++) {
      leaf(100 + i);
      pool.choose(100 + i);
    }
    // Pane 2 takes the renderer: pane 1's output goes in at once, and its screen is kept after the parse.
    expect(pool.choose(2).slot).toBe(slot);
    renderers[slot.id]!.parse();
    expect(acks).toEqual(["one"]);
    expect(snapshots.get(1) === `screen of ${slot.id}${"1".repeat(BACKGROUND_PIECE * 4)}`).toBe(true);

    const other = pool.showing(101)!;
    pool.write(other, "never parsed", () => acks.push("gone"));
    pool.disposeSlot(other);
    expect(acks).toEqual(["one", "gone"]);
    frame();
    expect(renderers[other.id]!.pieces).toEqual([]);
  });
});

describe("timers", () => {
  test("free slots are reaped after 45 s, except the most recently used, which keeps no screen", () => {
    scrollback = 10000;
    const pool = makePool();
    for (const id of [1, 2, 3]) {
      leaf(id);
      pool.choose(id);
    }
    for (const id of [1, 2, 3]) {
      now += 10;
      pool.release(pool.showing(id)!);
    }
    vi.advanceTimersByTime(SLOT_REAP_MS - 1);
    expect(pool.slots).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(pool.slots).toHaveLength(1);
    const spare = pool.slots[0]!;
    expect(spare.retainedLeafId).toBeNull();
    // each retained screen is kept as a snapshot, the spare's too, and the spare's scrollback goes
    expect([...snapshots.keys()].sort()).toEqual([1, 2, 3]);
    expect(snapshots.get(3)).toBe(`screen of ${spare.id}`);
    expect(log.filter((l) => l.startsWith("dispose"))).toHaveLength(2);
    expect(log).toContain(`empty ${spare.id}`);
    // and the page's heap hears that it may collect what they held
    expect(log.at(-1)).toBe("let go");
    // the spare's screen comes back whole; the reaped ones' as any taken on the way to another pane
    const wanted = renderers.map((r) => [r === renderers[spare.id] ? 10000 : 5000]);
    expect(renderers.map((r) => r.serialized)).toEqual(wanted);
    // the leaf comes back on the spare from its snapshot
    expect(pool.choose(3)).toEqual({ slot: spare, retained: false });
  });

  test("a slot taken again before the reap survives it", () => {
    const pool = makePool();
    leaf(1);
    leaf(2);
    const s1 = pool.choose(1).slot;
    pool.choose(2);
    pool.release(s1);
    now += 10;
    pool.release(pool.showing(2)!);
    vi.advanceTimersByTime(SLOT_REAP_MS / 2);
    pool.choose(1);
    vi.advanceTimersByTime(SLOT_REAP_MS);
    expect(pool.slots).toHaveLength(2);
  });

  test("WebGL goes 30 s after parking, is made anew when shown, and after a context loss", () => {
    const pool = makePool();
    leaf(1);
    const { slot } = pool.choose(1);
    pool.unpark(slot);
    pool.ensureWebgl(slot, true);
    expect(log).toEqual(["gl+ 0"]);
    pool.park(slot);
    vi.advanceTimersByTime(WEBGL_RELEASE_MS);
    expect(slot.webgl).toBeNull();
    expect(log).toEqual(["gl+ 0", "gl- 0"]);
    pool.unpark(slot);
    pool.ensureWebgl(slot, false);
    renderers[0]!.lose();
    expect(slot.webgl).toBeNull();
    vi.advanceTimersByTime(WEBGL_RETRY_MS);
    expect(log).toEqual(["gl+ 0", "gl- 0", "gl+ 0", "gl- 0", "gl+ 0"]);
    // turning the preference off drops every GPU renderer
    pool.setWebglEnabled(false);
    expect(slot.webgl).toBeNull();
  });

  test("a slot given up drops its WebGL a second later and keeps its screen", () => {
    const pool = makePool();
    leaf(1);
    const { slot } = pool.choose(1);
    pool.unpark(slot);
    pool.ensureWebgl(slot, true);
    pool.release(slot);
    // not while the tab that replaced the pane draws its first frames
    frame();
    vi.advanceTimersByTime(WEBGL_GIVEN_UP_MS - 1);
    expect(log).toEqual(["gl+ 0"]);
    vi.advanceTimersByTime(1);
    expect(slot.webgl).toBeNull();
    expect(log).toEqual(["gl+ 0", "gl- 0"]);
    expect(slot.retainedLeafId).toBe(1);
    // no second dispose later from the parked slot's timer
    vi.advanceTimersByTime(WEBGL_RELEASE_MS);
    expect(log).toEqual(["gl+ 0", "gl- 0"]);
    // shown again before its frame came, it keeps the renderer it has
    const again = pool.choose(1).slot;
    pool.unpark(again);
    pool.ensureWebgl(again, false);
    pool.release(again);
    pool.choose(1);
    pool.unpark(again);
    frame();
    vi.advanceTimersByTime(WEBGL_GIVEN_UP_MS);
    expect(again.webgl).not.toBeNull();
  });

  test("WebGL that cannot be had falls back to the DOM renderer once", () => {
    const pool = makePool();
    glFails = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    leaf(1);
    leaf(2);
    const a = pool.choose(1).slot;
    const b = pool.choose(2).slot;
    pool.ensureWebgl(a, true);
    pool.ensureWebgl(b, true);
    expect(a.webgl).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe("[vorn-webgl] unavailable:");
    warn.mockRestore();
  });
});

describe("agent phases", () => {
  test("finished turns idle after 6 s unless another signal came; exited clears", () => {
    applyAgentSignal({ id: 7, kind: "started", agent: "claude" });
    expect(tabAgentSummary([7])).toEqual({ state: "working", agent: "claude" });
    expect(tabAgentSummary([7], true)).toBeNull();
    applyAgentSignal({ id: 7, kind: "finished" });
    expect(tabAgentSummary([7, null])).toEqual({ state: "finished" });
    vi.advanceTimersByTime(5999);
    applyAgentSignal({ id: 7, kind: "attention" });
    vi.advanceTimersByTime(10);
    expect(tabAgentSummary([7])).toEqual({ state: "attention" });
    applyAgentSignal({ id: 7, kind: "finished" });
    vi.advanceTimersByTime(6000);
    expect(agentPhaseStore.phases.get(7)).toBe("idle");
    expect(tabAgentSummary([7])).toBeNull();
    applyAgentSignal({ id: 7, kind: "bogus" });
    expect(agentPhaseStore.phases.get(7)).toBe("idle");
    applyAgentSignal({ id: 7, kind: "exited" });
    expect(agentPhaseStore.phases.has(7)).toBe(false);
    expect(agentPhaseStore.agents.has(7)).toBe(false);
  });

  test("attention wins over working across a tab's sessions", () => {
    applyAgentSignal({ id: 1, kind: "working", agent: "codex" });
    applyAgentSignal({ id: 2, kind: "attention" });
    expect(tabAgentSummary([1, 2])).toEqual({ state: "attention" });
    applyAgentSignal({ id: 1, kind: "exited" });
    applyAgentSignal({ id: 2, kind: "exited" });
  });
});
