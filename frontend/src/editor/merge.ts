// Side-by-side diff views (git diffs, AI change review) on the editor's one set-up: the same base
// extensions, palette and language modes as an editor tab, two surfaces aligned by the merge view.
import { Change, MergeView, diff, getChunks, getOriginalDoc, unifiedMergeView, type Chunk, type DiffConfig } from "@codemirror/merge";
import type { Extension, Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { loadedMode, loadMode } from "./languages";
import { Surface } from "./setup";
import "./editor.css";

export interface MergeSurfaceOptions {
  original: string;
  modified: string;
  // The file whose language both sides take.
  path: string;
  palette: string;
  wrap?: boolean;
  // The right side takes edits (the left is always the fixed original).
  editable?: boolean;
  // Lines of context kept around each change; unchanged stretches beyond are folded.
  collapseMargin?: number;
  // The shortest unchanged stretch that folds (default: twice the margin and two).
  collapseMinSize?: number;
  extraModified?: Extension[];
}

export class MergeSurface {
  readonly view: MergeView;
  private readonly left = new Surface();
  private readonly right = new Surface();
  private destroyed = false;

  constructor(parent: HTMLElement, o: MergeSurfaceOptions) {
    parent.classList.add("ed-merge");
    const base = { palette: o.palette, wrap: !!o.wrap, vim: false };
    this.view = new MergeView({
      parent,
      a: { doc: o.original, extensions: this.left.extensions({ ...base, readOnly: true }, [EditorView.editable.of(false)]) },
      b: { doc: o.modified, extensions: this.right.extensions({ ...base, readOnly: !o.editable }, o.extraModified ?? []) },
      highlightChanges: true,
      gutter: true,
      ...(o.collapseMargin !== undefined ? { collapseUnchanged: { margin: o.collapseMargin, minSize: o.collapseMinSize ?? o.collapseMargin * 2 + 2 } } : {}),
    });
    void loadMode(o.path).then((mode) => {
      if (this.destroyed || !mode) return;
      this.left.setLanguage(this.view.a, mode);
      this.right.setLanguage(this.view.b, mode);
    });
  }

  // The right side's text, with any edits made in it.
  modifiedText(): string {
    return this.view.b.state.doc.toString();
  }

  setPalette(id: string): void {
    this.left.setPalette(this.view.a, id);
    this.right.setPalette(this.view.b, id);
  }

  destroy(): void {
    this.destroyed = true;
    this.view.destroy();
  }
}

// Line-level edit blocks [aFrom, aTo, bFrom, bTo] of two line lists (Myers), or null past maxD
// edits. Lines are compared by id, so a long file of near-identical lines stays cheap.
function lineBlocks(a: Int32Array, b: Int32Array, maxD: number): [number, number, number, number][] | null {
  const n = a.length;
  const m = b.length;
  const off = n + m + 1;
  const v = new Int32Array(2 * off + 1);
  const trace: Int32Array[] = [];
  let end = -1;
  for (let d = 0; d <= Math.min(maxD, n + m) && end < 0; d++) {
    trace.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1]! < v[off + k + 1]!) ? v[off + k + 1]! : v[off + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) x++, y++;
      v[off + k] = x;
      if (x >= n && y >= m) {
        end = d;
        break;
      }
    }
  }
  if (end < 0) return null;
  // Walk back through the rounds, one insertion or deletion each.
  const ops: [number, number, boolean][] = [];
  let x = n;
  let y = m;
  for (let d = end; d > 0; d--) {
    const prev = trace[d]!;
    const at = (k: number) => prev[k + d + 1]!;
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const pk = down ? k + 1 : k - 1;
    const px = at(pk);
    const py = px - pk;
    ops.push(down ? [px, py, true] : [px, py, false]);
    x = px;
    y = py;
  }
  const blocks: [number, number, number, number][] = [];
  for (const [px, py, ins] of ops.reverse()) {
    const last = blocks.at(-1);
    const [aTo, bTo] = ins ? [px, py + 1] : [px + 1, py];
    const [aFrom, bFrom] = [px, py];
    if (last && last[1] === aFrom && last[3] === bFrom) {
      last[1] = aTo;
      last[3] = bTo;
    } else blocks.push([aFrom, aTo, bFrom, bTo]);
  }
  return blocks;
}

const MAX_LINE_EDITS = 4000;

// The merge view's diff done line by line first and then within each changed stretch only: the
// plain character diff gives up on large files of similar lines (or takes seconds).
export function lineFirstDiff(a: string, b: string): readonly Change[] {
  const ids = new Map<string, number>();
  const split = (t: string) => {
    const starts = [0];
    for (let i = t.indexOf("\n"); i >= 0; i = t.indexOf("\n", i + 1)) starts.push(i + 1);
    const lineIds = new Int32Array(starts.length);
    for (let i = 0; i < starts.length; i++) {
      // With its line feed: a last line without one is not the same line.
      const line = t.slice(starts[i], i + 1 < starts.length ? starts[i + 1] : t.length);
      let id = ids.get(line);
      if (id === undefined) ids.set(line, (id = ids.size));
      lineIds[i] = id;
    }
    starts.push(t.length);
    return { starts, lineIds };
  };
  const A = split(a);
  const B = split(b);
  const blocks = lineBlocks(A.lineIds, B.lineIds, MAX_LINE_EDITS);
  if (!blocks) return diff(a, b, { scanLimit: 500 });
  const out: Change[] = [];
  for (const [af, at, bf, bt] of blocks) {
    const [fromA, toA, fromB, toB] = [A.starts[af]!, A.starts[at]!, B.starts[bf]!, B.starts[bt]!];
    for (const c of diff(a.slice(fromA, toA), b.slice(fromB, toB), { scanLimit: 500 })) {
      out.push(new Change(c.fromA + fromA, c.toA + fromA, c.fromB + fromB, c.toB + fromB));
    }
  }
  return out;
}

const LINE_FIRST: DiffConfig = { override: lineFirstDiff };

// One read-only editor holding the new text, with the removed lines shown above their
// replacements (AI change review).
export interface UnifiedMergeOptions {
  original: string;
  modified: string;
  path: string;
  palette: string;
  // Lines of context kept around each change; unchanged stretches of twice that are folded.
  collapseMargin?: number;
  // The path's language mode when the caller has it (see `createUnifiedMerge`); else it follows.
  language?: Extension | null;
}

const unifiedTint = EditorView.theme({
  ".cm-changedLine, .cm-changedText, .cm-insertedLine": { backgroundColor: "#88ff881a" },
});

export class UnifiedMergeSurface {
  readonly view: EditorView;
  private readonly surface = new Surface();
  private destroyed = false;
  private palette: string;

  constructor(parent: HTMLElement, o: UnifiedMergeOptions) {
    this.palette = o.palette;
    parent.classList.add("ed-merge-unified");
    const margin = o.collapseMargin;
    const merge = unifiedMergeView({
      original: o.original,
      highlightChanges: true,
      syntaxHighlightDeletions: true,
      gutter: true,
      mergeControls: false,
      diffConfig: LINE_FIRST,
      ...(margin !== undefined ? { collapseUnchanged: { margin, minSize: margin * 2 } } : {}),
    });
    this.view = new EditorView({
      parent,
      doc: o.modified,
      extensions: this.surface.extensions({ palette: o.palette, wrap: false, vim: false, readOnly: true, language: o.language ?? null }, [
        EditorView.editable.of(false),
        merge,
        unifiedTint,
      ]),
    });
    if (o.language !== undefined) return;
    void loadMode(o.path).then((mode) => {
      if (!this.destroyed && mode) this.surface.setLanguage(this.view, mode);
    });
  }

  // The lines added and removed by the view's own chunks.
  lineCounts(): { added: number; removed: number } {
    const st = this.view.state;
    return countChunks(getChunks(st)?.chunks ?? [], getOriginalDoc(st), st.doc);
  }

  // A no-op for the palette it has: reconfiguring a long diff costs a whole redraw.
  setPalette(id: string): void {
    if (id === this.palette) return;
    this.palette = id;
    this.surface.setPalette(this.view, id);
  }

  destroy(): void {
    this.destroyed = true;
    this.view.destroy();
  }
}

// The view with its language from the start: the removed lines are drawn once, when the view is
// made, and only take syntax colours if the language is there by then. With the mode already
// loaded the view is made at once, so that it is in the caller's first frame; else once it loads.
export function createUnifiedMerge(parent: HTMLElement, o: Omit<UnifiedMergeOptions, "language">): UnifiedMergeSurface | Promise<UnifiedMergeSurface> {
  const language = loadedMode(o.path);
  if (language !== undefined) return new UnifiedMergeSurface(parent, { ...o, language });
  return loadMode(o.path).then((mode) => new UnifiedMergeSurface(parent, { ...o, language: mode }));
}

// Lines added and removed by the chunks of the diff: each non-empty side of a chunk counts its
// lines, at least one, not counting a line feed at its very end.
function countChunks(chunks: readonly Chunk[], original: Text, modified: Text): { added: number; removed: number } {
  const lines = (t: Text, from: number, to: number) => {
    if (to <= from) return 0;
    const end = Math.min(to, t.length);
    // A range ending just after a line feed ends on the line before.
    const last = end > from && t.sliceString(end - 1, end) === "\n" ? end - 1 : end;
    return Math.max(1, t.lineAt(last).number - t.lineAt(from).number + 1);
  };
  let added = 0;
  let removed = 0;
  for (const c of chunks) {
    removed += lines(original, c.fromA, c.toA);
    added += lines(modified, c.fromB, c.toB);
  }
  return { added, removed };
}
