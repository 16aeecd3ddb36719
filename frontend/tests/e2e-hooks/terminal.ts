// The terminal hook: lets end-to-end tests lay out terminal panes, read renderer buffers, colours,
// sizes, block state and the renderer pool.
import { createElement, Fragment } from "react";
import { createRoot, type Root } from "react-dom/client";

import { TerminalPane } from "../../src/terminal/TerminalPane";
import { setTerminalPrefs } from "../../src/terminal/prefs";
import { leafBuffer, leafCwd, leafSessionId, leafTextForAi, submitCommandLine, writeToLeaf } from "../../src/terminal/api";
import { heldSlot, rendererPool } from "../../src/terminal/slots";
import { leafBlockMode, leafRecord, type SearchApi } from "../../src/terminal/leaves";
import type { Terminal } from "@xterm/xterm";
import { ownMark } from "../../src/terminal/osc";

import { Channel } from "../../src/frame/bridge";
import { ptyClose, ptyOpen, ptyWrite } from "../../src/frame/calls";

interface PaneLayout {
  leafId: number;
  blocks?: boolean;
  isPrivate?: boolean;
  visible?: boolean;
  focused?: boolean;
  cwd?: string | null;
}

let root: Root | null = null;
let host: HTMLElement | null = null;
let panes: PaneLayout[] = [];
const sinkBytes = new Map<number, number>();
const sinkWaiters = new Map<number, () => void>();
const exits = new Map<number, number | null>();
const searches = new Map<number, SearchApi>();
const promptMarks = new Map<number, number>();
const watchedRenderers = new WeakSet<object>();
const echoWatches = new Map<number, Promise<boolean>>();

function render(): void {
  if (!host) {
    host = document.createElement("div");
    host.id = "vorn-test-panes";
    host.style.cssText = "position:fixed;inset:0;z-index:100;gap:2px;background:#222";
    document.body.appendChild(host);
    root = createRoot(host);
  }
  // Without panes the window below is left free to see and click.
  host.style.display = panes.length === 0 ? "none" : "grid";
  const shown = panes.filter((p) => p.visible !== false);
  const n = Math.max(1, shown.length);
  const cols = n === 1 ? 1 : 2;
  host.style.gridTemplateColumns = `repeat(${cols}, 1fr)`;
  host.style.gridTemplateRows = `repeat(${Math.ceil(n / cols)}, 1fr)`;
  root!.render(
    createElement(
      Fragment,
      null,
      panes.map((p) =>
        createElement(
          "div",
          {
            key: p.leafId,
            "data-test-pane": p.leafId,
            style: p.visible === false ? { position: "absolute", inset: 0, visibility: "hidden" } : { position: "relative", minWidth: 0, minHeight: 0 },
          },
          createElement(TerminalPane, {
            leafId: p.leafId,
            visible: p.visible !== false,
            focused: p.focused ?? false,
            initialCwd: p.cwd ?? null,
            blocks: p.blocks ?? false,
            isPrivate: p.isPrivate ?? false,
            onExit: (id, code) => exits.set(id, code),
            onSearchReady: (id, search) => (search ? searches.set(id, search) : searches.delete(id)),
          }),
        ),
      ),
    ),
  );
}

const term = (leafId: number): Terminal | null => {
  const slot = heldSlot(leafId);
  return slot ? (slot.renderer.term as unknown as Terminal) : null;
};

export const terminalHook = {
  layout(list: PaneLayout[]) {
    panes = list;
    render();
  },
  update(leafId: number, patch: Partial<PaneLayout>) {
    panes = panes.map((p) => (p.leafId === leafId ? { ...p, ...patch } : p));
    render();
  },
  prefs: (patch: Record<string, unknown>) => setTerminalPrefs(patch),
  text: (leafId: number, lines = 200) => leafBuffer(leafId, lines),
  aiText: (leafId: number, lines = 300) => leafTextForAi(leafId, lines),
  write: (leafId: number, text: string) => writeToLeaf(leafId, text),
  submit: (leafId: number, line: string) => submitCommandLine(leafId, line),
  sessionId: (leafId: number) => leafSessionId(leafId),
  exitCode: (leafId: number) => (exits.has(leafId) ? exits.get(leafId) : undefined),
  // Prompts (the integration's mark at the end of each) the pane's renderer has parsed since this
  // was first asked for the pane: a test reads it, acts, and waits for a larger number.
  prompts(leafId: number) {
    const slot = heldSlot(leafId);
    const t = slot?.renderer.term as unknown as Terminal | undefined;
    if (slot && t && !watchedRenderers.has(t)) {
      watchedRenderers.add(t);
      t.parser.registerOscHandler(133, (data) => {
        const id = slot.currentLeafId ?? slot.retainedLeafId;
        const mark = id === null ? null : ownMark(data, leafRecord(id)?.markKey ?? "");
        if (id !== null && mark?.startsWith("B")) promptMarks.set(id, (promptMarks.get(id) ?? 0) + 1);
        return false; // the pane's own handler reads it too
      });
    }
    return promptMarks.get(leafId) ?? 0;
  },
  cwd: (leafId: number) => leafCwd(leafId),
  size(leafId: number) {
    const t = term(leafId);
    return t ? { cols: t.cols, rows: t.rows } : null;
  },
  // The rows of the viewport as drawn, one text per row.
  rows(leafId: number) {
    const t = term(leafId);
    if (!t) return null;
    const buf = t.buffer.active;
    return Array.from({ length: t.rows }, (_, y) => buf.getLine(buf.viewportY + y)?.translateToString(true) ?? "");
  },
  selection: (leafId: number) => term(leafId)?.getSelection() ?? null,
  // The renderer's text colour as [r, g, b].
  foreground(leafId: number) {
    const m = term(leafId)?.options.theme?.foreground?.match(/\d+/g);
    return m ? m.slice(0, 3).map(Number) : null;
  },
  // The pane's find bar: the next match of the text.
  find: (leafId: number, text: string) => searches.get(leafId)?.findNext(text) ?? null,
  // The size of one cell in the renderer's own CSS pixels.
  cell(leafId: number) {
    const t = term(leafId) as unknown as { _core?: { _renderService?: { dimensions: { css: { cell: { width: number; height: number } } } } } };
    return t?._core?._renderService?.dimensions.css.cell ?? null;
  },
  stdinDisabled: (leafId: number) => !!term(leafId)?.options.disableStdin,
  // Foreground colours of a line's cells: palette index, or -1 for the default colour.
  fgColours(leafId: number, match: string) {
    const t = term(leafId);
    if (!t) return null;
    const buf = t.buffer.active;
    for (let y = buf.length - 1; y >= 0; y--) {
      const line = buf.getLine(y);
      if (!line || !line.translateToString(true).includes(match)) continue;
      const out: number[] = [];
      for (let x = 0; x < line.length; x++) {
        const cell = line.getCell(x);
        if (!cell || cell.getChars() === "" || cell.getChars() === " ") continue;
        out.push(cell.isFgPalette() ? cell.getFgColor() : cell.isFgDefault() ? -1 : -2);
      }
      return out;
    }
    return null;
  },
  blocks(leafId: number) {
    const tracker = leafRecord(leafId)?.blockDecorations;
    if (!tracker) return null;
    return { mode: leafBlockMode(leafId), blocks: tracker.blocks(), texts: tracker.blocks().map((b) => tracker.readById(b.id)) };
  },
  pool() {
    return rendererPool().slots.map((s) => ({
      id: s.id,
      current: s.currentLeafId,
      retained: s.retainedLeafId,
      parked: s.parked,
      webgl: s.webgl !== null,
    }));
  },
  leaf(leafId: number) {
    const l = leafRecord(leafId);
    if (!l) return null;
    return {
      hasSlot: l.hasSlot,
      ring: l.dormantRing.size,
      overflowed: l.dormantRing.overflowed,
      commandRunning: l.commandRunning,
      shellExited: l.shellExited,
      snapshot: l.snapshot !== null,
    };
  },
  // A session with no renderer: its output is counted and dropped, and a cursor-position request is
  // answered as a terminal would, so a script in it can tell when every byte before it has arrived.
  async sink(shell: string | null): Promise<number> {
    let tail = "";
    let id = 0;
    const onData = new Channel<Uint8Array>((bytes) => {
      sinkBytes.set(id, (sinkBytes.get(id) ?? 0) + bytes.length);
      const n = Math.min(bytes.length, 16);
      let text = tail;
      for (let i = bytes.length - n; i < bytes.length; i++) text += String.fromCharCode(bytes[i]!);
      if (text.includes("\x1b[6n")) {
        void ptyWrite(id, "\x1b[1;1R");
        text = "";
      }
      tail = text.slice(-4);
      const w = sinkWaiters.get(id);
      if (w) w();
    });
    id = await ptyOpen({ cols: 120, rows: 40, cwd: null, blocks: false, shell, onData, onExit: new Channel() });
    return id;
  },
  sinkWrite: (id: number, text: string) => ptyWrite(id, text),
  sinkBytes: (id: number) => sinkBytes.get(id) ?? 0,
  sinkClose: (id: number) => ptyClose(id),
  // Key-to-echo times of the sink session: each key waits for the next output.
  async sinkEcho(id: number, keys: string, gapMs = 0): Promise<number[]> {
    const times: number[] = [];
    for (const k of keys) {
      if (gapMs > 0) await new Promise((r) => setTimeout(r, gapMs));
      const t0 = performance.now();
      await new Promise<void>((r) => {
        sinkWaiters.set(id, r);
        void ptyWrite(id, k);
      });
      times.push(performance.now() - t0);
    }
    sinkWaiters.delete(id);
    return times;
  },
  // Key-to-paint times of a pane: each key goes in as typed and its time ends with the page's
  // frame that carries the first render of a screen that shows it (a render may come inside that
  // frame or ahead of it). Each time is split where the echo's bytes reached the renderer and where
  // they were parsed: [whole, key to parsed, key to bytes at the renderer].
  // gapMs: the pause before each key, as between a person's key presses.
  async echo(leafId: number, keys: string, gapMs = 0): Promise<[number, number, number][]> {
    const t = term(leafId);
    if (!t) return [];
    const times: [number, number, number][] = [];
    // A resize observer runs in the page's next frame, after its animation frames and layout: a
    // zero-height box that changes width marks that frame and draws nothing.
    const marker = document.createElement("div");
    marker.style.cssText = "position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;pointer-events:none";
    document.body.appendChild(marker);
    let framed: (() => void) | null = null;
    const observer = new ResizeObserver(() => framed?.());
    observer.observe(marker);
    let arrived = -1;
    const write = t.write;
    t.write = (data: string | Uint8Array, cb?: () => void) => {
      if (arrived < 0) arrived = performance.now();
      write.call(t, data, cb);
    };
    try {
      for (const k of keys) {
        // A key comes in a task of its own, as a key event does, never inside the frame that
        // painted the echo before it.
        await new Promise((r) => setTimeout(r, gapMs));
        const buf = t.buffer.active;
        const row = () => buf.getLine(buf.baseY + buf.cursorY)?.translateToString(true) ?? "";
        const before = row().length;
        const t0 = performance.now();
        arrived = -1;
        let parsed = -1;
        await new Promise<void>((r) => {
          const onParsed = t.onWriteParsed(() => {
            if (row().length <= before) return;
            onParsed.dispose();
            parsed = performance.now() - t0;
          });
          const sub = t.onRender(() => {
            if (row().length <= before) return;
            sub.dispose();
            onParsed.dispose();
            framed = () => {
              framed = null;
              r();
            };
            marker.style.width = marker.style.width === "1px" ? "0px" : "1px";
          });
          t.input(k, true);
        });
        const whole = performance.now() - t0;
        times.push([whole, parsed < 0 ? whole : parsed, arrived < 0 ? whole : arrived - t0]);
      }
    } finally {
      t.write = write;
      observer.disconnect();
      marker.remove();
    }
    return times;
  },
  // Records, until stopped, where each answer of a pane's top row goes on its way to the screen,
  // in wall-clock ms: key events, every write to the renderer, and the moments the row's " on"
  // appears or goes in the parsed buffer, in a render and in the page frame after that render. No
  // frame loop of its own: one would make the page draw every frame, which a person's page does not.
  keyTimeline(leafId: number) {
    const t = term(leafId);
    if (!t) return false;
    const now = () => performance.timeOrigin + performance.now();
    const w = { down: [] as number[], write: [] as number[], parsed: [] as number[], render: [] as number[], frame: [] as number[] };
    const shows = () => (t.buffer.active.getLine(t.buffer.active.viewportY)?.translateToString(true) ?? "").includes(" on");
    const toggled = (state: { on: boolean }) => shows() !== state.on && ((state.on = !state.on), true);
    const onDown = (e: KeyboardEvent) => e.key === "x" && w.down.push(now());
    window.addEventListener("keydown", onDown, { capture: true });
    const write = t.write;
    t.write = (data: string | Uint8Array, cb?: () => void) => {
      w.write.push(now());
      write.call(t, data, cb);
    };
    const parsedState = { on: false };
    const renderState = { on: false };
    const subs = [
      t.onWriteParsed(() => toggled(parsedState) && w.parsed.push(now())),
      t.onRender(() => {
        if (!toggled(renderState)) return;
        w.render.push(now());
        requestAnimationFrame(() => w.frame.push(now()));
      }),
    ];
    (window as unknown as { __keyTimeline?: () => typeof w }).__keyTimeline = () => {
      window.removeEventListener("keydown", onDown, { capture: true });
      t.write = write;
      for (const s of subs) s.dispose();
      return w;
    };
    return true;
  },
  keyTimelineStop: () => (window as unknown as { __keyTimeline?: () => unknown }).__keyTimeline?.() ?? null,
  // Watches for the echo of text typed next: echoWatched then answers whether the renderer had drawn
  // the row that ends with it by the time it was parsed, rather than at a later animation frame.
  watchEcho(leafId: number, text: string) {
    const t = term(leafId);
    if (!t) return false;
    const buf = t.buffer.active;
    const echoed = () => (buf.getLine(buf.baseY + buf.cursorY)?.translateToString(true) ?? "").endsWith(text);
    let drawn = false;
    echoWatches.set(
      leafId,
      new Promise((resolve) => {
        const onRender = t.onRender(() => {
          if (echoed()) drawn = true;
        });
        const onParsed = t.onWriteParsed(() => {
          if (!echoed()) return;
          onParsed.dispose();
          onRender.dispose();
          resolve(drawn);
        });
      }),
    );
    return true;
  },
  echoWatched: (leafId: number) => echoWatches.get(leafId) ?? Promise.resolve(null),
  // The times between up to n + 1 frames of the page, as many as come within maxMs (an idle page
  // may draw none for a while).
  frames(n: number, maxMs = 5000): Promise<number[]> {
    return new Promise((resolve) => {
      const times: number[] = [];
      let last = -1;
      const end = setTimeout(() => resolve(times), maxMs);
      const tick = (t: number) => {
        if (last >= 0) times.push(t - last);
        last = t;
        if (times.length < n) requestAnimationFrame(tick);
        else {
          clearTimeout(end);
          resolve(times);
        }
      };
      requestAnimationFrame(tick);
    });
  },
  // Resolves after the renderer has drawn everything written so far.
  flushed(leafId: number): Promise<void> {
    const t = term(leafId);
    if (!t) return Promise.resolve();
    return new Promise((r) => t.write("", () => requestAnimationFrame(() => r())));
  },
};
