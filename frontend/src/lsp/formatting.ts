// Formatting: the server's edits of the whole document, Shift-Alt-F or the editor's format command.
import { indentUnit } from "@codemirror/language";
import { EditorState, Prec, type Extension } from "@codemirror/state";
import { keymap } from "@codemirror/view";

import { toast } from "../ui/toasts";
import type { Attachment } from "./attachment";
import { dispatchEdits, type TextEdit } from "./protocol";

export function formatting(att: Attachment): Extension {
  return Prec.high(keymap.of([{ key: "Shift-Alt-f", run: () => (void format(att).catch((e) => toast(String(e), "error")), true) }]));
}

export async function format(att: Attachment): Promise<"done" | "unsupported"> {
  if (!att.client.capabilities.documentFormattingProvider) return "unsupported";
  const view = att.view;
  const before = view.state.doc;
  const unit = view.state.facet(EditorState.tabSize);
  const tabs = /\t/.test(view.state.facet(indentUnit));
  const edits = await att.client.request<TextEdit[] | null>("textDocument/formatting", {
    textDocument: { uri: att.uri },
    options: { tabSize: unit, insertSpaces: !tabs },
  });
  // Typed again while waiting: the answer is for an older text.
  if (view.state.doc !== before || !edits?.length) return "done";
  dispatchEdits(view, edits);
  return "done";
}
