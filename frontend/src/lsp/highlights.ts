// Document highlights: the other uses of the symbol at the caret, marked by kind, asked 100 ms after
// the caret moved; edits clear them.
import { StateEffect, StateField, type Extension, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

import { beforeUpdate } from "../editor";
import { clock } from "../lib/clock";
import type { Attachment } from "./attachment";
import { toOffset, type Range } from "./protocol";

const setHighlights = StateEffect.define<DecorationSet>();
const highlightField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setHighlights)) return e.value;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export function highlights(att: Attachment): Extension {
  let cancel: (() => void) | null = null;
  let seq = 0;
  const caretMoved = (trs: readonly Transaction[]) => {
    if (trs.some((tr) => tr.docChanged)) {
      cancel?.();
      seq++;
      return;
    }
    if (!trs.some((tr) => tr.selection) || !att.client.capabilities.documentHighlightProvider) return;
    cancel?.();
    const mine = ++seq;
    cancel = clock.after(100, () => void ask(mine));
  };
  const ask = async (mine: number) => {
    const view = att.view;
    let r: { range: Range; kind?: number }[] | null;
    try {
      r = await att.client.request("textDocument/documentHighlight", att.at(view.state.selection.main.head));
    } catch {
      return;
    }
    // An answer for an old caret position, or after an edit.
    if (mine !== seq) return;
    const doc = view.state.doc;
    const marks = [];
    for (const h of r ?? []) {
      const from = toOffset(doc, h.range.start);
      const to = toOffset(doc, h.range.end);
      if (from === null || to === null || to <= from) continue;
      marks.push(Decoration.mark({ class: `lsp-hl-${h.kind === 2 ? "read" : h.kind === 3 ? "write" : "text"}` }).range(from, to));
    }
    view.dispatch({ effects: setHighlights.of(Decoration.set(marks, true)) });
  };
  att.own(beforeUpdate(att.view, caretMoved));
  return highlightField;
}
