// Command blocks: each command and its output, found from the shell's own OSC 133 marks (those with
// the session's key), recorded as markers in the renderer's buffer so that an overlay can draw
// headers, dividers and tools.
import type { IBuffer, IDecoration, IDecorationOptions, IDisposable, IEvent, IMarker, IParser } from "@xterm/xterm";

import { ownMark, parseOsc7 } from "./osc";

// What the tracker needs of a renderer; the headless renderer of the tests has the same shape
// without decorations, selection and a screen element.
export interface TrackerTerm {
  readonly rows: number;
  readonly buffer: { readonly active: IBuffer };
  readonly parser: IParser;
  readonly options: { cursorInactiveStyle?: string };
  registerMarker(cursorYOffset?: number): IMarker | undefined;
  registerDecoration?(options: IDecorationOptions): IDecoration | undefined;
  readonly onWriteParsed: IEvent<void>;
  readonly onScroll: IEvent<number>;
  readonly onRender?: IEvent<{ start: number; end: number }>;
  readonly element?: HTMLElement;
  selectLines?(start: number, end: number): void;
  clearSelection?(): void;
  hasSelection?(): boolean;
  scrollToLine?(line: number): void;
}

export type BlockPhase = "prompt" | "running";
export type BlockModeText = "prompt" | "running" | "alt";

export interface BlockEntry {
  id: string;
  command: string;
  // The command as it was submitted, when this block ran it; the mark's text is cut and flattened.
  submitted: string | null;
  cwd: string | null;
  exitCode: number | null;
  startedAt: number;
  finishedAt: number;
  startMarker: IMarker;
  endMarker: IMarker;
  deco: IDecoration | null;
}

interface LiveBlock {
  id: string;
  command: string;
  submitted: string | null;
  cwd: string | null;
  startedAt: number;
  startMarker: IMarker;
}

export interface BlockMeta {
  id: string;
  command: string;
  cwd: string | null;
  exitCode: number | null;
  startLine: number;
  endLine: number;
  startedAt: number;
  finishedAt: number;
}

export interface VisibleBlock {
  id: string;
  command: string;
  submitted: string | null;
  cwd: string | null;
  exitCode: number | null;
  running: boolean;
  startedAt: number;
  finishedAt: number | null;
  ok: boolean;
  top: number;
  bottom: number;
  headerTop: number;
}

export interface VisibleBlocks {
  blocks: VisibleBlock[];
  sticky: VisibleBlock | null;
}

export interface BlockMatch {
  line: number;
  col: number;
  len: number;
}

export interface BlockText {
  command: string;
  cwd: string | null;
  exitCode: number | null;
  output: string;
}

export const OK_COLOUR = "#5fb3b3";
export const FAIL_COLOUR = "#e5706b";
const MAX_ENTRIES = 1000;
const MAX_HITS = 500;

export interface TrackerCallbacks {
  // The key the shell's own marks carry; marks without it are output like any other.
  markKey?: () => string;
  onCwd?: (dir: string) => void;
  onMode?: (mode: BlockModeText) => void;
  // The prompt is drawn: what the shell shows after it is its own line.
  onInputStart?: () => void;
  // The line last submitted to the shell and not yet matched with a block, taken by the next one.
  takeSubmitted?: () => string | null;
  onViewport?: () => void;
  now?: () => number;
  raf?: (fn: () => void) => number;
  cancelRaf?: (id: number) => void;
}

// Whether a mark's command text is what the shells' scripts send for a submitted line: the line
// with control characters as blanks, cut at 256 characters; or no text at all (bash sends none).
const MARK_TEXT_MAX = 256;
export function markFits(mark: string, submitted: string): boolean {
  if (mark === "") return true;
  return [...submitted.replace(/[\x00-\x1f\x7f]/g, " ")].slice(0, MARK_TEXT_MAX).join("") === mark;
}

export class CommandBlockTracker {
  readonly term: TrackerTerm;
  entries: BlockEntry[] = [];
  live: LiveBlock | null = null;
  cwd: string | null = null;
  idSeq = 0;
  selectedId: string | null = null;
  searchDeco: IDecoration | null = null;
  searchMarker: IMarker | null = null;
  mode = { phase: "prompt" as BlockPhase, altScreen: false };
  lastMode: BlockModeText = "prompt";
  shellState = { inCommand: false };
  disposers: IDisposable[] = [];
  // The end of the prompt, where the shell's own line begins, while it waits there.
  private inputStart: { marker: IMarker; x: number } | null = null;
  onCwd: (dir: string) => void;
  onMode: (mode: BlockModeText) => void;
  onInputStart: () => void;
  onViewport: () => void;
  viewportRaf: number | null = null;
  private readonly markKey: () => string;
  private readonly takeSubmitted: () => string | null;
  private readonly now: () => number;
  private readonly raf: (fn: () => void) => number;
  private readonly cancelRaf: (id: number) => void;

  constructor(term: TrackerTerm, cb: TrackerCallbacks = {}) {
    this.term = term;
    this.markKey = cb.markKey ?? (() => "");
    this.takeSubmitted = cb.takeSubmitted ?? (() => null);
    this.onCwd = cb.onCwd ?? (() => {});
    this.onMode = cb.onMode ?? (() => {});
    this.onInputStart = cb.onInputStart ?? (() => {});
    this.onViewport = cb.onViewport ?? (() => {});
    this.now = cb.now ?? Date.now;
    this.raf = cb.raf ?? ((fn) => requestAnimationFrame(fn));
    this.cancelRaf = cb.cancelRaf ?? ((id) => cancelAnimationFrame(id));
    term.options.cursorInactiveStyle = "none";
    this.mode.altScreen = term.buffer.active.type === "alternate";
    this.lastMode = this.modeText();
    this.disposers.push(
      term.parser.registerOscHandler(133, (data) => {
        const mark = ownMark(data, this.markKey());
        if (mark !== null) this.osc133(mark);
        return true;
      }),
      term.parser.registerOscHandler(7, (data) => {
        const mark = ownMark(data, this.markKey());
        if (mark === null || this.shellState.inCommand) return true;
        const dir = parseOsc7(mark);
        if (dir !== null) {
          this.cwd = dir;
          this.onCwd(dir);
        }
        return true;
      }),
      term.onWriteParsed(() => {
        const alt = term.buffer.active.type === "alternate";
        if (alt !== this.mode.altScreen) {
          this.mode.altScreen = alt;
          this.reportMode();
          this.scheduleViewport();
        }
      }),
      term.onScroll(() => this.scheduleViewport()),
    );
    if (term.onRender) this.disposers.push(term.onRender(() => this.scheduleViewport()));
  }

  private osc133(data: string): void {
    const semi = data.indexOf(";");
    const letter = semi < 0 ? data : data.slice(0, semi);
    const param = semi < 0 ? null : data.slice(semi + 1);
    switch (letter) {
      case "A":
        this.shellState.inCommand = false;
        this.mode.phase = "prompt";
        break;
      case "B": {
        this.shellState.inCommand = true;
        this.mode.phase = "prompt";
        this.inputStart?.marker.dispose();
        const marker = this.marker();
        this.inputStart = marker ? { marker, x: this.term.buffer.active.cursorX } : null;
        this.onInputStart();
        break;
      }
      case "C":
        this.inputStart?.marker.dispose();
        this.inputStart = null;
        this.shellState.inCommand = true;
        this.mode.phase = "running";
        this.startBlock(param ?? "");
        break;
      case "D":
        this.shellState.inCommand = false;
        this.finishBlock(param);
        this.mode.phase = "prompt";
        break;
      default:
        return;
    }
    this.reportMode();
  }

  // What the shell shows on its own line, from the prompt's end to the cursor: with the prompt
  // hidden, keys it read that were typed before the input bar had the keys.
  promptLineText(): string {
    const at = this.inputStart;
    if (!at || at.marker.isDisposed || at.marker.line < 0 || this.modeText() !== "prompt") return "";
    const buf = this.term.buffer.active;
    const end = buf.baseY + buf.cursorY;
    let text = "";
    for (let y = at.marker.line; y <= end; y++) {
      const line = buf.getLine(y);
      if (!line) break;
      const from = y === at.marker.line ? at.x : 0;
      text += y === end ? line.translateToString(false, from, buf.cursorX) : line.translateToString(!line.isWrapped, from);
    }
    return text;
  }

  modeText(): BlockModeText {
    return this.mode.altScreen ? "alt" : this.mode.phase;
  }

  private reportMode(): void {
    const text = this.modeText();
    if (text === this.lastMode) return;
    this.lastMode = text;
    this.onMode(text);
  }

  private marker(): IMarker | undefined {
    try {
      return this.term.registerMarker(0);
    } catch {
      return undefined;
    }
  }

  private startBlock(command: string): void {
    if (this.live) this.finishBlock(null);
    const sent = this.takeSubmitted();
    const startMarker = this.marker();
    if (!startMarker) return;
    const submitted = sent !== null && markFits(command, sent) ? sent : null;
    this.live = { id: `b${++this.idSeq}`, command, submitted, cwd: this.cwd, startedAt: this.now(), startMarker };
    this.scheduleViewport();
  }

  private finishBlock(param: string | null): void {
    const live = this.live;
    if (!live) return;
    this.live = null;
    const code = param !== null && /^[+-]?\d+$/.test(param.trim()) ? Number.parseInt(param.trim(), 10) : null;
    const endMarker = this.marker();
    if (!endMarker) {
      live.startMarker.dispose();
      return;
    }
    let deco: IDecoration | null = null;
    try {
      deco =
        this.term.registerDecoration?.({
          marker: endMarker,
          width: 1,
          overviewRulerOptions: { color: code === null || code === 0 ? OK_COLOUR : FAIL_COLOUR },
        }) ?? null;
    } catch {
      deco = null;
    }
    this.entries.push({ ...live, exitCode: code, finishedAt: this.now(), endMarker, deco });
    while (this.entries.length > MAX_ENTRIES) {
      const old = this.entries.shift()!;
      old.deco?.dispose();
      old.startMarker.dispose();
      old.endMarker.dispose();
      if (this.selectedId === old.id) this.selectedId = null;
    }
    this.scheduleViewport();
  }

  private scheduleViewport(): void {
    if (this.viewportRaf !== null) return;
    this.viewportRaf = this.raf(() => {
      this.viewportRaf = null;
      this.onViewport();
    });
  }

  // [start, end] lines of a block, or null when its markers are gone.
  private range(e: { startMarker: IMarker; endMarker?: IMarker }): [number, number] | null {
    const s = e.startMarker.line;
    if (e.startMarker.isDisposed || s < 0) return null;
    if (!e.endMarker) return [s, s];
    if (e.endMarker.isDisposed || e.endMarker.line < 0) return null;
    return [s, Math.max(s, e.endMarker.line)];
  }

  private meta(e: BlockEntry): BlockMeta | null {
    const r = this.range(e);
    if (!r) return null;
    return {
      id: e.id,
      command: e.command,
      cwd: e.cwd,
      exitCode: e.exitCode,
      startLine: r[0],
      endLine: r[1],
      startedAt: e.startedAt,
      finishedAt: e.finishedAt,
    };
  }

  blockAt(line: number): BlockMeta | null {
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const m = this.meta(this.entries[i]!);
      if (m && m.startLine <= line && line <= m.endLine) return m;
    }
    return null;
  }

  blocks(): BlockMeta[] {
    return this.entries.map((e) => this.meta(e)).filter((m): m is BlockMeta => m !== null);
  }

  private find(id: string): BlockEntry | undefined {
    return this.entries.find((e) => e.id === id);
  }

  private lines(start: number, end: number): string[] {
    const buf = this.term.buffer.active;
    const out: string[] = [];
    for (let y = start; y <= end; y++) out.push(buf.getLine(y)?.translateToString(true) ?? "");
    return out;
  }

  readById(id: string): BlockText | null {
    const e = this.find(id);
    const m = e && this.meta(e);
    if (!e || !m) return null;
    const lines = this.lines(m.startLine, m.endLine).map((l) => l.replace(/\s+$/, ""));
    while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
    return { command: e.submitted ?? e.command, cwd: e.cwd, exitCode: e.exitCode, output: lines.join("\n") };
  }

  searchBlock(id: string, text: string): BlockMatch[] {
    const e = this.find(id);
    const m = e && this.meta(e);
    if (!m || text === "") return [];
    const needle = text.toLowerCase();
    const hits: BlockMatch[] = [];
    const lines = this.lines(m.startLine, m.endLine);
    for (let i = 0; i < lines.length && hits.length < MAX_HITS; i++) {
      const hay = lines[i]!.toLowerCase();
      let from = 0;
      for (;;) {
        const col = hay.indexOf(needle, from);
        if (col < 0) break;
        hits.push({ line: m.startLine + i, col, len: text.length });
        if (hits.length >= MAX_HITS) break;
        from = col + Math.max(1, text.length);
      }
    }
    return hits;
  }

  revealMatch(hit: BlockMatch): void {
    this.clearSearch();
    try {
      this.term.scrollToLine?.(Math.max(0, hit.line - Math.floor(this.term.rows / 2)));
      const buf = this.term.buffer.active;
      const marker = this.term.registerMarker(hit.line - (buf.baseY + buf.cursorY));
      if (!marker) return;
      this.searchMarker = marker;
      const deco = this.term.registerDecoration?.({ marker, x: hit.col, width: hit.len, layer: "top" });
      if (deco) {
        deco.onRender((el) => el.classList.add("bt-match"));
        this.searchDeco = deco;
      }
    } catch {
      // a highlight is a nicety
    }
  }

  clearSearch(): void {
    this.searchDeco?.dispose();
    this.searchMarker?.dispose();
    this.searchDeco = null;
    this.searchMarker = null;
  }

  hasAnyBlock(): boolean {
    return this.live !== null || this.entries.length > 0;
  }

  private screen(): { offset: number; height: number } | null {
    const el = this.term.element?.querySelector<HTMLElement>(".xterm-screen");
    if (!el) return null;
    return { offset: el.offsetTop, height: el.offsetHeight };
  }

  visibleBlocks(): VisibleBlocks {
    const none = { blocks: [], sticky: null };
    if (this.mode.altScreen) return none;
    const screen = this.screen();
    const rows = this.term.rows;
    if (!screen || screen.height <= 0 || rows <= 0) return none;
    const rowH = screen.height / rows;
    const first = this.term.buffer.active.viewportY;
    const last = first + rows;
    const place = (start: number, end: number) => {
      const top = screen.offset + (start - first) * rowH;
      return { top, bottom: screen.offset + (end - first + 1) * rowH, headerTop: top - 1.9 * rowH };
    };
    // First entry ending at or after the viewport's first line.
    let lo = 0;
    let hi = this.entries.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const r = this.range(this.entries[mid]!);
      const end = r ? r[1] : -1;
      if (end < first) lo = mid + 1;
      else hi = mid;
    }
    const out: VisibleBlock[] = [];
    let sticky: VisibleBlock | null = null;
    for (let i = lo; i < this.entries.length; i++) {
      const e = this.entries[i]!;
      const r = this.range(e);
      if (!r) continue;
      if (r[0] > last) break;
      const vb: VisibleBlock = {
        id: e.id,
        command: e.command,
        submitted: e.submitted,
        cwd: e.cwd,
        exitCode: e.exitCode,
        running: false,
        startedAt: e.startedAt,
        finishedAt: e.finishedAt,
        ok: e.exitCode === null || e.exitCode === 0,
        ...place(r[0], r[1]),
      };
      out.push(vb);
      if (r[0] < first && r[1] >= first) sticky = vb;
    }
    if (this.live) {
      const r = this.range(this.live);
      const buf = this.term.buffer.active;
      const cursor = buf.baseY + buf.cursorY;
      if (r && r[0] <= last) {
        const vb: VisibleBlock = {
          id: this.live.id,
          command: this.live.command,
          submitted: this.live.submitted,
          cwd: this.live.cwd,
          exitCode: null,
          running: true,
          startedAt: this.live.startedAt,
          finishedAt: null,
          ok: true,
          ...place(r[0], Math.max(r[0], cursor)),
        };
        if (Math.max(r[0], cursor) >= first) {
          out.push(vb);
          if (r[0] < first) sticky = vb;
        }
      }
    }
    return { blocks: out, sticky };
  }

  lineAtY(y: number): number | null {
    const screen = this.screen();
    const rows = this.term.rows;
    if (!screen || screen.height <= 0 || rows <= 0) return null;
    const row = Math.floor((y - screen.offset) / (screen.height / rows));
    if (row < 0 || row >= rows) return null;
    return this.term.buffer.active.viewportY + row;
  }

  selectBlockAt(y: number): void {
    const line = this.lineAtY(y);
    const block = line === null ? null : this.blockAt(line);
    if (!block) {
      this.clearBlockSelection();
      return;
    }
    if (this.selectedId === block.id && (this.term.hasSelection?.() ?? true)) {
      this.clearBlockSelection();
      return;
    }
    this.selectBlock(block.id);
  }

  selectBlock(id: string): boolean {
    const e = this.find(id);
    const m = e && this.meta(e);
    if (!m) return false;
    this.term.selectLines?.(m.startLine, m.endLine);
    this.selectedId = id;
    this.scheduleViewport();
    return true;
  }

  clearBlockSelection(): boolean {
    const had = this.selectedId !== null;
    if (had) this.term.clearSelection?.();
    this.selectedId = null;
    if (had) this.scheduleViewport();
    return had;
  }

  navigateBlocks(direction: 1 | -1): BlockMeta | null {
    const all = this.blocks();
    if (all.length === 0) return null;
    const hasSel = this.selectedId !== null && (this.term.hasSelection?.() ?? true);
    let idx = hasSel ? all.findIndex((b) => b.id === this.selectedId) : -1;
    if (idx < 0) idx = direction === 1 ? -1 : all.length;
    const next = all[idx + direction];
    if (!next) return null;
    this.selectBlock(next.id);
    this.term.scrollToLine?.(Math.max(0, next.startLine - 2));
    return next;
  }

  dispose(): void {
    if (this.viewportRaf !== null) this.cancelRaf(this.viewportRaf);
    this.viewportRaf = null;
    for (const d of this.disposers) d.dispose();
    this.disposers = [];
    this.clearSearch();
    for (const e of this.entries) {
      e.deco?.dispose();
      e.startMarker.dispose();
      e.endMarker.dispose();
    }
    this.entries = [];
    this.live?.startMarker.dispose();
    this.inputStart?.marker.dispose();
    this.inputStart = null;
    this.live = null;
  }
}

// ---- texts of the overlay

export function formatDuration(ms: number): string | null {
  if (!(ms > 0)) return null;
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60000) {
    const s = ms / 1000;
    return s < 10 ? `${s.toFixed(1)}s` : `${Math.round(s)}s`;
  }
  if (ms < 3600000) {
    const total = Math.round(ms / 1000);
    const m = Math.floor(total / 60);
    const s = total % 60;
    return s === 0 ? `${m}m` : `${m}m ${s}s`;
  }
  const total = Math.round(ms / 60000);
  const h = Math.floor(total / 60);
  const m = total % 60;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

// Output of a block for the AI chat: long outputs keep their head and tail.
export function shortenBlockOutput(output: string): string {
  let text = output;
  const lines = text.split("\n");
  if (lines.length > 300) {
    text = [...lines.slice(0, 60), `[... ${lines.length - 300} lines truncated ...]`, ...lines.slice(-240)].join("\n");
  }
  if (text.length > 24000) text = `${text.slice(0, 6000)}\n[... output truncated ...]\n${text.slice(-18000)}`;
  return text;
}
