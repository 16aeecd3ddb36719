// Side-by-side diff views (git diffs, AI change review) on the editor's one set-up: the same base
// extensions, palette and language modes as an editor tab, two surfaces aligned by the merge view.
import { Chunk, MergeView, unifiedMergeView } from "@codemirror/merge";
import { Text, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { loadMode } from "./languages";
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
      ...(o.collapseMargin !== undefined ? { collapseUnchanged: { margin: o.collapseMargin, minSize: o.collapseMargin * 2 + 2 } } : {}),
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

// One read-only editor holding the new text, with the removed lines shown above their
// replacements (AI change review).
export interface UnifiedMergeOptions {
  original: string;
  modified: string;
  path: string;
  palette: string;
  // Lines of context kept around each change; unchanged stretches of twice that are folded.
  collapseMargin?: number;
}

const unifiedTint = EditorView.theme({
  ".cm-changedLine, .cm-changedText, .cm-insertedLine": { backgroundColor: "#88ff881a" },
});

export class UnifiedMergeSurface {
  readonly view: EditorView;
  private readonly surface = new Surface();
  private destroyed = false;

  constructor(parent: HTMLElement, o: UnifiedMergeOptions) {
    parent.classList.add("ed-merge-unified");
    const margin = o.collapseMargin;
    const merge = unifiedMergeView({
      original: o.original,
      highlightChanges: true,
      syntaxHighlightDeletions: true,
      gutter: true,
      mergeControls: false,
      ...(margin !== undefined ? { collapseUnchanged: { margin, minSize: margin * 2 } } : {}),
    });
    this.view = new EditorView({
      parent,
      doc: o.modified,
      extensions: this.surface.extensions({ palette: o.palette, wrap: false, vim: false, readOnly: true }, [EditorView.editable.of(false), merge, unifiedTint]),
    });
    void loadMode(o.path).then((mode) => {
      if (!this.destroyed && mode) this.surface.setLanguage(this.view, mode);
    });
  }

  setPalette(id: string): void {
    this.surface.setPalette(this.view, id);
  }

  destroy(): void {
    this.destroyed = true;
    this.view.destroy();
  }
}

// Lines added and removed by the chunks of the diff: each non-empty side of a chunk counts its
// lines, at least one, not counting a line feed at its very end.
export function changedLineCounts(original: string, modified: string): { added: number; removed: number } {
  const lines = (t: string, from: number, to: number) => {
    if (to <= from) return 0;
    const s = t.slice(from, Math.min(to, t.length)).replace(/\n$/, "");
    return Math.max(1, s.split("\n").length);
  };
  let added = 0;
  let removed = 0;
  for (const c of Chunk.build(Text.of(original.split("\n")), Text.of(modified.split("\n")))) {
    removed += lines(original, c.fromA, c.toA);
    added += lines(modified, c.fromB, c.toB);
  }
  return { added, removed };
}
