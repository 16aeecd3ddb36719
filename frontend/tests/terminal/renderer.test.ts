// The reset of a renderer's screen: it keeps the grid and changes none of xterm's options, whose
// change makes xterm rebuild its styles and measure the font again.
import { Terminal } from "@xterm/xterm";
import { expect, test, vi } from "vitest";

import { resetScreen } from "../../src/terminal/renderer";

type OptionEvents = { _core: { optionsService: { onOptionChange(fn: (key: string) => void): { dispose(): void } } } };

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

test.each([
  ["resized since it was made", [100, 30] as const],
  ["at the grid it was made at", [80, 24] as const],
])("a reset of a renderer %s keeps its grid, clears it and changes no option", async (_name, [cols, rows]) => {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true, scrollback: 1000 });
  try {
    term.resize(cols, rows);
    await write(term, "\x1b[?1h\x1b[31m" + "line\r\n".repeat(rows + 5));
    const changed: string[] = [];
    const sub = (term as unknown as OptionEvents)._core.optionsService.onOptionChange((k) => changed.push(k));
    resetScreen(term);
    sub.dispose();
    expect(changed).toEqual([]);
    expect([term.cols, term.rows]).toEqual([cols, rows]);
    const options = term.options as { cols?: number; rows?: number };
    expect([options.cols, options.rows]).toEqual([cols, rows]);
    const buf = term.buffer.active;
    expect([buf.cursorX, buf.cursorY, buf.length]).toEqual([0, 0, rows]);
    expect(buf.getLine(0)!.translateToString(true)).toBe("");
    expect(term.modes.applicationCursorKeysMode).toBe(false);
  } finally {
    term.dispose();
  }
});

// The ruler beside the scroll bar is drawn in the theme's border colour, so no bright line runs
// down a pane in a dark theme (xterm's own default is the foreground).
test("the overview ruler's border takes the theme's border colour", async () => {
  const { readTerminalTheme } = await import("../../src/terminal/theme");
  const root = document.documentElement;
  root.style.setProperty("--border", "#26262c");
  root.style.setProperty("--terminal-foreground", "#e6e6e9");
  try {
    expect(readTerminalTheme().overviewRulerBorder).toBe("rgb(38, 38, 44)");
  } finally {
    root.style.removeProperty("--border");
    root.style.removeProperty("--terminal-foreground");
  }
});

// Rows read back from the WebGL drawing buffer become the shown canvas's image: bottom-up rows come
// out top down, and premultiplied colours are divided by their alpha again. Each row is a list of pixels.
test.each([
  ["rows of two opaque pixels swap top and bottom", [[[1, 2, 3, 255], [4, 5, 6, 255]], [[7, 8, 9, 255], [10, 11, 12, 255]], [[13, 14, 15, 255], [16, 17, 18, 255]]], [[[13, 14, 15, 255], [16, 17, 18, 255]], [[7, 8, 9, 255], [10, 11, 12, 255]], [[1, 2, 3, 255], [4, 5, 6, 255]]]],
  ["a half-covered pixel gets its own colour back", [[[50, 25, 0, 128]]], [[[100, 50, 0, 128]]]],
  ["a transparent pixel stays as it is", [[[0, 0, 0, 0]], [[255, 255, 255, 255]]], [[[255, 255, 255, 255]], [[0, 0, 0, 0]]]],
])("%s", async (_name, readRows, imageRows) => {
  const { toImageRows } = await import("../../src/terminal/renderer");
  // An image with room to spare beyond the rows read, as a reused one has: what lies there stays.
  const pixels = new Uint8ClampedArray([...readRows.flat(2), 1, 2, 3, 4]);
  toImageRows(pixels, readRows[0]!.length * 4, readRows.length);
  expect([...pixels]).toEqual([...imageRows.flat(2), 1, 2, 3, 4]);
});

// A renderer's frames while held and paced: rows changed meanwhile are drawn once it may draw again,
// and holds that follow each other never keep it from drawing.
test("a held renderer draws no frame until released, and owes the frame a release asks for", async () => {
  const { framePacer } = await import("../../src/terminal/renderer");
  const pending = new Map<number, FrameRequestCallback>();
  let next = 1;
  const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((fn) => (pending.set(next, fn), next++));
  const caf = vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void pending.delete(id));
  // The page's device pixel ratio watch, which the test page has no media queries for.
  vi.stubGlobal("matchMedia", () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }));
  const host = document.createElement("div");
  document.body.appendChild(host);
  const term = new Terminal({ cols: 20, rows: 4, allowProposedApi: true });
  try {
    term.open(host);
    const frames = framePacer(term);
    let renders = 0;
    term.onRender(() => renders++);
    const runFrame = () => {
      const due = [...pending.values()];
      pending.clear();
      for (const fn of due) fn(performance.now());
    };
    runFrame();
    renders = 0;
    const cases: { step: string; act: () => Promise<void> | void; renders: number }[] = [
      { step: "output is drawn at the next frame", act: () => write(term, "a"), renders: 1 },
      { step: "none while held", act: async () => (frames.hold(true), await write(term, "b")), renders: 0 },
      { step: "the held rows at the frame after the release", act: () => frames.hold(false), renders: 1 },
      {
        step: "a hold before that owed frame is not taken",
        act: async () => (frames.hold(true), await write(term, "c"), frames.hold(false), frames.hold(true), await write(term, "d")),
        renders: 1,
      },
      { step: "a release with nothing changed asks for no frame", act: () => (frames.hold(true), frames.hold(false)), renders: 0 },
    ];
    for (const c of cases) {
      renders = 0;
      await c.act();
      runFrame();
      expect(renders, c.step).toBe(c.renders);
    }
    expect(term.buffer.active.getLine(0)!.translateToString(true)).toBe("abcd");
  } finally {
    term.dispose();
    host.remove();
    raf.mockRestore();
    caf.mockRestore();
    vi.unstubAllGlobals();
  }
});
