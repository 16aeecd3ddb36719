// The server's diagnostics of the document as the editor's lint markers.
import { setDiagnostics, type Diagnostic } from "@codemirror/lint";
import type { Extension } from "@codemirror/state";

import type { Attachment } from "./attachment";
import { toOffset, type Range } from "./protocol";

interface PublishParams {
  uri: string;
  diagnostics?: { range: Range; message: string; severity?: number; source?: string }[];
}

export function diagnostics(att: Attachment): Extension {
  att.own(att.client.on("textDocument/publishDiagnostics", (p) => show(att, p as PublishParams)));
  return [];
}

function show(att: Attachment, p: PublishParams): void {
  if (p.uri !== att.uri) return;
  const view = att.view;
  const doc = view.state.doc;
  const out: Diagnostic[] = [];
  // Positions are of the server's text: an editor holding another text gets none.
  if (att.holdsServerText())
    for (const d of p.diagnostics ?? []) {
      const from = toOffset(doc, d.range.start);
      const to = toOffset(doc, d.range.end);
      if (from === null || to === null || to < from) continue;
      out.push({ from, to, message: d.message, severity: d.severity === 1 ? "error" : d.severity === 2 ? "warning" : "info", source: d.source });
    }
  out.sort((a, b) => a.from - b.from);
  view.dispatch(setDiagnostics(view.state, out));
}
