// Signature help: the signature of the call being typed, above the caret, asked after a trigger
// character, until the call closes or the caret leaves.
import { Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import { EditorView, showTooltip, type Tooltip } from "@codemirror/view";

import type { Attachment } from "./attachment";

const setSignature = StateEffect.define<{ pos: number; label: string } | null>();
const signatureField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setSignature)) {
        if (!e.value) return null;
        const label = e.value.label;
        return {
          pos: e.value.pos,
          above: true,
          create: () => {
            const dom = document.createElement("div");
            dom.className = "lsp-signature";
            dom.textContent = label;
            return { dom };
          },
        };
      }
    if (!value) return value;
    if (tr.selection && !tr.docChanged) return null;
    return { ...value, pos: tr.changes.mapPos(value.pos) };
  },
  provide: (f) => showTooltip.from(f),
});

export function signatureHelp(att: Attachment): Extension {
  let seq = 0;
  const ask = async (view: EditorView) => {
    const mine = ++seq;
    const pos = view.state.selection.main.head;
    let r: { signatures?: { label: string }[]; activeSignature?: number } | null;
    try {
      r = await att.client.request("textDocument/signatureHelp", att.at(pos));
    } catch {
      return;
    }
    if (mine !== seq) return;
    const sig = r?.signatures?.[r.activeSignature ?? 0] ?? r?.signatures?.[0];
    view.dispatch({ effects: setSignature.of(sig ? { pos, label: sig.label } : null) });
  };
  return [
    signatureField,
    // Before the bracket closing, which takes the typed "(" itself.
    Prec.highest(
      EditorView.inputHandler.of((view, _from, _to, text) => {
        const last = text.slice(-1);
        const triggers = att.client.capabilities.signatureHelpProvider?.triggerCharacters ?? [];
        if (triggers.includes(last)) queueMicrotask(() => void ask(view));
        else if (text.endsWith(")")) queueMicrotask(() => view.dispatch({ effects: setSignature.of(null) }));
        return false;
      }),
    ),
  ];
}
