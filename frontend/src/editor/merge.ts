// Side-by-side diff views (git diffs, AI change review) on the editor's one set-up: the same base
// extensions, palette and language modes as an editor tab, two surfaces aligned by the merge view.
import { MergeView } from "@codemirror/merge";
import type { Extension } from "@codemirror/state";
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
