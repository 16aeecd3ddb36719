// The renderer instances of the pool: xterm with its add-ons, our key mappings, our paste path and
// the clipboard keys. WebGL is added per shown slot; without it xterm draws with its DOM renderer.
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";

import { isMac } from "../frame/platform";
import { opener } from "../frame/shell";
import { clock } from "../lib/clock";
import { readClipboard, writeClipboard } from "./clipboard";
import { framePaste } from "./paste";
import { effectiveFontSize, terminalPrefs } from "./prefs";
import type { Renderer } from "./pool";
import { readTerminalTheme, terminalFontFamily } from "./theme";

export function rendererOptions(): ITerminalOptions {
  const p = terminalPrefs();
  return {
    fontFamily: terminalFontFamily(p.terminalFontFamily),
    fontWeight: p.terminalFontWeight,
    fontWeightBold: "bold",
    letterSpacing: p.terminalLetterSpacing,
    fontSize: effectiveFontSize(p),
    theme: readTerminalTheme(),
    cursorBlink: false,
    cursorStyle: "bar",
    cursorInactiveStyle: "outline",
    scrollback: p.terminalScrollback,
    allowProposedApi: true,
    minimumContrastRatio: p.backgroundKind === "image" ? 4.5 : 1,
    overviewRuler: { width: 8 },
    scrollOnUserInput: true,
    drawBoldTextInBrightColors: false,
  };
}

// Keys the terminal maps itself, before xterm sees them. Answers the bytes to send, "copy" or
// "paste" for the clipboard keys, or null to let xterm handle the key.
export function mapKey(
  e: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey" | "shiftKey">,
  altScreen: boolean,
  mac = isMac,
): string | "copy" | "paste" | null {
  if (!mac && e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey) {
    if (e.key === "C" || e.key === "c") return "copy";
    if (e.key === "V" || e.key === "v") return "paste";
  }
  if (altScreen) return null;
  if (mac && e.metaKey && !e.altKey && !e.ctrlKey) {
    if (e.key === "ArrowLeft") return "\x01";
    if (e.key === "ArrowRight") return "\x05";
  }
  if (e.altKey && !e.ctrlKey && !e.metaKey) {
    if (e.key === "ArrowLeft") return "\x1bb";
    if (e.key === "ArrowRight") return "\x1bf";
  }
  if (e.key === "Backspace") {
    if (mac && e.metaKey) return "\x15";
    if ((mac && e.altKey) || (!mac && e.ctrlKey)) return "\x17";
  }
  if (e.key === "Enter" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) return "\x1b\r";
  return null;
}

// xterm's frame-bound drawing, which has no public way to run at once, and its options' values.
interface RenderDebouncer {
  _animationFrame?: number;
  _rowStart?: number;
  _innerRefresh?: () => void;
  refresh?: (start: number | undefined, end: number | undefined, count: number) => void;
}
interface XtermInternals {
  _core?: {
    _renderService?: { _renderDebouncer?: RenderDebouncer };
    optionsService?: { rawOptions?: { cols?: number; rows?: number } };
  };
}

// Spaces the renderer's frames at least `gap` ms apart while paced (0: every frame, as xterm
// draws), and draws none while held. Rows changed meanwhile are drawn together at the end of the
// gap, and at once when the pacing or the hold ends. A hold asked for while a released frame is
// still to come waits for that frame: holds that follow each other never starve the renderer.
// Without xterm's frame scheduling to hold, frames stay as they are.
export function framePacer(term: Terminal): { pace(gap: number): void; hold(on: boolean): void } {
  const d = (term as unknown as XtermInternals)._core?._renderService?._renderDebouncer;
  const refresh = d?.refresh?.bind(d);
  if (!d || !refresh || typeof d._innerRefresh !== "function") return { pace: () => {}, hold: () => {} };
  let gap = 0;
  let held = false;
  let owed = false;
  let drawnAt = -Infinity;
  let cancel: (() => void) | null = null;
  term.onRender(() => {
    drawnAt = performance.now();
    owed = false;
  });
  const requestFrame = () => {
    if (d._animationFrame === undefined && d._rowStart !== undefined) d._animationFrame = requestAnimationFrame(() => d._innerRefresh!());
  };
  const dropFrame = () => {
    if (d._animationFrame === undefined) return;
    cancelAnimationFrame(d._animationFrame);
    d._animationFrame = undefined;
  };
  const due = () => {
    cancel?.();
    cancel = null;
    if (!held) requestFrame();
  };
  d.refresh = (start, end, count) => {
    refresh(start, end, count);
    if (d._animationFrame === undefined) return;
    if (held) return dropFrame();
    if (gap === 0) return;
    const wait = drawnAt + gap - performance.now();
    if (wait <= 0) return;
    dropFrame();
    cancel ??= clock.after(wait, due);
  };
  return {
    pace(ms) {
      gap = ms;
      if (ms === 0 && cancel) due();
    },
    hold(on) {
      if (on === held || (on && owed)) return;
      held = on;
      if (on) return dropFrame();
      // Paced rows keep waiting for the end of their gap.
      if (cancel || d._rowStart === undefined) return;
      owed = true;
      requestFrame();
    },
  };
}

// Clears the screen, its scrollback and every mode, keeping the grid. xterm's reset writes the grid
// into its cols and rows options, which a resize leaves at the grid the renderer was made at: that
// change makes it rebuild its styles and measure the font again (tens of ms) for nothing. The
// options are brought to the grid first, quietly, so the reset changes none.
export function resetScreen(term: Terminal): void {
  const raw = (term as unknown as XtermInternals)._core?.optionsService?.rawOptions;
  if (raw && typeof raw.cols === "number" && typeof raw.rows === "number") {
    raw.cols = term.cols;
    raw.rows = term.rows;
  }
  term.clear();
  term.reset();
}

// The serialize add-on builds its text a few characters at a time, and the script engine keeps such
// a text as the tree of its pieces, some ten times its own size, until something reads it. A
// snapshot may wait hours for its pane: one search through it here makes it one flat text (the
// search's answer is used, so that no compiler drops the search).
function flatten(text: string): string {
  return text.indexOf("\0") < -1 ? "" : text;
}

// The view repaints the whole of a WebGL canvas whenever it draws, however little changed, and
// without a GPU that repaint (the pane's every pixel, read back, blended and handed to the window)
// is most of a key's way to the screen. So the WebGL canvas stays hidden and a 2D canvas in its place
// shows it: each render draws only the rows it was asked for (the drawing buffer keeps the others),
// and those rows alone are read back and copied, so the view repaints only them.
interface GlRenderer {
  renderRows?(start: number, end: number): void;
}

function showRowsOf(term: Terminal, renderer: GlRenderer, drawn: HTMLCanvasElement): { canvas: HTMLCanvasElement; dispose(): void } | null {
  const gl = drawn.getContext("webgl2");
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  const renderRows = renderer.renderRows;
  if (!gl || !ctx || typeof renderRows !== "function") return null;
  canvas.className = drawn.className;
  drawn.after(canvas);
  // Out of the view as well as hidden: the view repaints a hidden canvas's box all the same.
  drawn.style.visibility = "hidden";
  drawn.style.left = "-100000px";
  let image: ImageData | null = null;
  let drawnW = 0;
  let drawnH = 0;
  renderer.renderRows = function (this: GlRenderer, from: number, to: number) {
    const { width, height } = drawn;
    // A canvas of a new size starts blank: it is drawn whole, and so is the copy.
    const whole = width !== drawnW || height !== drawnH || canvas.width !== width || canvas.height !== height;
    drawnW = width;
    drawnH = height;
    const start = whole ? 0 : from;
    const end = whole ? term.rows - 1 : to;
    const row = height / Math.max(1, term.rows);
    // Half a row more on each side: a glyph may reach past its cell.
    const top = Math.max(0, Math.floor((start - 0.5) * row));
    const bottom = Math.min(height, Math.ceil((end + 1.5) * row));
    const band = bottom - top;
    if (!whole && band > 0) {
      gl.enable(gl.SCISSOR_TEST);
      gl.scissor(0, height - bottom, width, band);
    }
    try {
      renderRows.call(this, from, to);
    } finally {
      gl.disable(gl.SCISSOR_TEST);
    }
    if (width === 0 || height === 0 || band <= 0) return;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    if (canvas.style.width !== drawn.style.width) canvas.style.width = drawn.style.width;
    if (canvas.style.height !== drawn.style.height) canvas.style.height = drawn.style.height;
    if (!image || image.width !== width || image.height < band) image = ctx.createImageData(width, Math.max(band, Math.ceil(row * 3)));
    gl.readPixels(0, height - bottom, width, band, gl.RGBA, gl.UNSIGNED_BYTE, image.data);
    toImageRows(image.data, width * 4, band);
    ctx.putImageData(image, 0, top, 0, 0, width, band);
  };
  return {
    canvas,
    dispose() {
      renderer.renderRows = renderRows;
      canvas.remove();
    },
  };
}

// Rows read from a drawing buffer run bottom up, their colours premultiplied by their alpha; an
// image's run top down, unpremultiplied. Turns the first rows of pixels from the one into the other.
export function toImageRows(pixels: Uint8ClampedArray, line: number, rows: number): void {
  const swap = new Uint8ClampedArray(line);
  for (let y = 0, z = rows - 1; y < z; y++, z--) {
    swap.set(pixels.subarray(y * line, (y + 1) * line));
    pixels.copyWithin(y * line, z * line, (z + 1) * line);
    pixels.set(swap, z * line);
  }
  const end = line * rows;
  for (let i = 3; i < end; i += 4) {
    const a = pixels[i]!;
    if (a === 255 || a === 0) continue;
    pixels[i - 3] = (pixels[i - 3]! * 255) / a;
    pixels[i - 2] = (pixels[i - 2]! * 255) / a;
    pixels[i - 1] = (pixels[i - 1]! * 255) / a;
  }
}

// xterm redraws the whole overview ruler after every render, though its marks change only with the
// decorations, the buffer's length, the ruler's size or the theme. That repaint is a column of the
// pane's height beside the row an echo changed, and the view hands the window the box around both:
// the whole pane again. A redraw that would draw the same marks is left out.
interface RulerInternals {
  _refreshDecorations?: () => void;
  _shouldUpdateDimensions?: boolean;
  _shouldUpdateAnchor?: boolean;
  _canvas?: HTMLCanvasElement;
  _bufferService?: { buffers: { active: { lines: { length: number } } } };
  _themeService?: { colors: { overviewRulerBorder: { css: string } } };
  _decorationService?: {
    decorations: Iterable<{ marker: { line: number }; options: { overviewRulerOptions?: { color: string; position?: string } } }>;
  };
}
const rulerMarks = new WeakMap<object, string>();
let rulerRedrawsOnChange = false;

function rulerKey(r: RulerInternals): string | null {
  const canvas = r._canvas;
  const lines = r._bufferService?.buffers.active.lines.length;
  const border = r._themeService?.colors.overviewRulerBorder.css;
  const decorations = r._decorationService?.decorations;
  if (!canvas || lines === undefined || border === undefined || !decorations) return null;
  let key = `${canvas.width}x${canvas.height} ${lines} ${border}`;
  for (const d of decorations) {
    const o = d.options.overviewRulerOptions;
    if (o) key += ` ${d.marker.line}:${o.color}:${o.position ?? ""}`;
  }
  return key;
}

function redrawRulerOnChange(term: Terminal): void {
  const ruler = (term as unknown as { _core?: { _overviewRulerRenderer?: RulerInternals } })._core?._overviewRulerRenderer;
  if (rulerRedrawsOnChange || !ruler) return;
  const proto = Object.getPrototypeOf(ruler) as RulerInternals;
  const refresh = proto._refreshDecorations;
  if (typeof refresh !== "function") return;
  rulerRedrawsOnChange = true;
  proto._refreshDecorations = function (this: RulerInternals) {
    const forced = this._shouldUpdateDimensions || this._shouldUpdateAnchor;
    const before = rulerKey(this);
    if (!forced && before !== null && rulerMarks.get(this) === before) return;
    refresh.call(this);
    // Taken after the redraw, which may have resized the canvas.
    const drawn = rulerKey(this);
    if (drawn === null) rulerMarks.delete(this);
    else rulerMarks.set(this, drawn);
  };
}

// Made at the grid of the pane it is for, when known: a resize right after would cost as much again.
export function createRenderer(grid?: { cols: number; rows: number }): Renderer {
  const host = document.createElement("div");
  host.className = "vorn-term-host";
  const term = new Terminal({ ...rendererOptions(), ...grid });
  const fit = new FitAddon();
  const search = new SearchAddon();
  const serialize = new SerializeAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(serialize);
  try {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = "11";
  } catch {
    // the default widths serve
  }
  term.loadAddon(
    new WebLinksAddon((_e, uri) => {
      opener.openUrl(uri).catch((err) => console.error("[vorn] open link failed:", err));
    }),
  );
  term.open(host);
  redrawRulerOnChange(term);
  const frames = framePacer(term);

  let input: (data: string | Uint8Array) => void = () => {};
  term.onData((d) => input(d));
  term.onBinary((d) => {
    const bytes = new Uint8Array(d.length);
    for (let i = 0; i < d.length; i++) bytes[i] = d.charCodeAt(i) & 0xff;
    input(bytes);
  });

  const paste = (text: string) => {
    if (term.options.disableStdin || text === "") return;
    input(framePaste(text, term.modes.bracketedPasteMode));
    term.scrollToBottom();
  };
  // Every paste takes our framing path; xterm's own would pass escape sequences through.
  host.addEventListener(
    "paste",
    (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      paste(e.clipboardData?.getData("text/plain") ?? "");
    },
    true,
  );
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== "keydown" || e.isComposing || e.keyCode === 229) return true;
    const mapped = mapKey(e, term.buffer.active.type === "alternate");
    if (mapped === null) return true;
    e.preventDefault();
    if (mapped === "copy") {
      const sel = term.getSelection();
      if (sel) void writeClipboard(sel);
    } else if (mapped === "paste") {
      void readClipboard().then((t) => t !== null && paste(t));
    } else if (!term.options.disableStdin) {
      input(mapped);
    }
    return false;
  });

  const renderer: Renderer & { term: Terminal; searchAddon: SearchAddon; paste(text: string): void } = {
    term,
    host,
    searchAddon: search,
    paste,
    fit: () => fit.fit(),
    serialize: (lines) => flatten(serialize.serialize({ scrollback: lines })),
    empty: () => resetScreen(term),
    attachWebgl(onContextLoss) {
      // Only the add-on's own canvases are shrunk when it goes; the overview ruler's stays drawn.
      const others = new Set(host.querySelectorAll("canvas"));
      // The drawing buffer is kept between frames: each render draws only its own rows over the
      // last frame's (see showRowsOf).
      const gl = new WebglAddon(true);
      term.loadAddon(gl);
      gl.onContextLoss(() => onContextLoss());
      const canvases = [...host.querySelectorAll("canvas")].filter((c) => !others.has(c));
      // The add-on's own canvas is the one that has no 2D context to give.
      const drawn = canvases.find((c) => c.getContext("2d") === null);
      const glRenderer = (gl as unknown as { _renderer?: GlRenderer })._renderer;
      const shown = drawn && glRenderer ? showRowsOf(term, glRenderer, drawn) : null;
      if (shown) canvases.push(shown.canvas);
      return {
        dispose: () => {
          gl.dispose();
          shown?.dispose();
        },
        canvases,
      };
    },
    onInput(fn) {
      input = fn;
    },
    paceFrames: frames.pace,
    holdFrames: frames.hold,
    drawNow() {
      const debouncer = (term as unknown as XtermInternals)._core?._renderService?._renderDebouncer;
      if (!debouncer?._animationFrame || typeof debouncer._innerRefresh !== "function") return;
      cancelAnimationFrame(debouncer._animationFrame);
      try {
        debouncer._innerRefresh();
      } catch (e) {
        console.error("[vorn] early draw failed:", e);
      }
    },
  };
  return renderer;
}

export type XtermRenderer = ReturnType<typeof createRenderer> & { term: Terminal; searchAddon: SearchAddon; paste(text: string): void };
