// The text selected in the editor an element lies in, from the editor's own state: the page holds
// only the lines in view, so a long selection read from it would be cut.
import { EditorView } from "@codemirror/view";

export function editorSelectionAt(el: Element): string | null {
  const dom = el.closest<HTMLElement>(".cm-editor");
  const view = dom ? EditorView.findFromDOM(dom) : null;
  if (!view) return null;
  const { state } = view;
  return state.selection.ranges
    .filter((r) => !r.empty)
    .map((r) => state.sliceDoc(r.from, r.to))
    .join("\n");
}
