// Protocol shapes and the conversions between protocol positions and text offsets.
import type { Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

export interface Position {
  line: number;
  character: number;
}
export interface Range {
  start: Position;
  end: Position;
}
export interface TextEdit {
  range: Range;
  newText: string;
}
export interface Location {
  uri: string;
  range: Range;
}
export interface LocationLink {
  targetUri: string;
  targetRange: Range;
  targetSelectionRange?: Range;
}
export interface WorkspaceEdit {
  changes?: Record<string, TextEdit[]>;
  documentChanges?: ({ textDocument: { uri: string }; edits: TextEdit[] } | { kind: string })[];
}

export function toPosition(doc: Text, offset: number): Position {
  const line = doc.lineAt(offset);
  return { line: line.number - 1, character: offset - line.from };
}

// An offset in the document, or null when the position lies outside it.
export function toOffset(doc: Text, p: Position): number | null {
  if (p.line < 0 || p.line >= doc.lines) return null;
  const line = doc.line(p.line + 1);
  if (p.character < 0 || p.character > line.length) return null;
  return line.from + p.character;
}

// Locations and location links alike.
export function asLocations(r: unknown): Location[] {
  if (!r) return [];
  const list = Array.isArray(r) ? r : [r];
  return list
    .map((l) => (l && "targetUri" in l ? { uri: l.targetUri, range: l.targetSelectionRange ?? l.targetRange } : l))
    .filter((l): l is Location => !!l && typeof l.uri === "string" && !!l.range);
}

// The edits of a workspace edit by document URI, from `changes` or `documentChanges`.
export function editsByUri(e: WorkspaceEdit | null): Map<string, TextEdit[]> {
  const out = new Map<string, TextEdit[]>();
  if (!e) return out;
  const add = (uri: string, edits: TextEdit[]) => out.set(uri, [...(out.get(uri) ?? []), ...edits]);
  if (e.documentChanges) {
    for (const c of e.documentChanges) if ("textDocument" in c && Array.isArray(c.edits)) add(c.textDocument.uri, c.edits);
  } else if (e.changes) for (const [uri, edits] of Object.entries(e.changes)) add(uri, edits);
  return out;
}

// Applies edits to a plain text (a file that no editor holds); positions are UTF-16 units as in
// the protocol. Null when an edit lies outside the text.
export function applyToText(text: string, edits: TextEdit[]): string | null {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
  const at = (p: Position): number | null => {
    if (p.line < 0 || p.line >= starts.length) return null;
    const end = p.line + 1 < starts.length ? starts[p.line + 1] - 1 : text.length;
    const o = starts[p.line] + p.character;
    return p.character < 0 || o > end ? null : o;
  };
  const spans: { from: number; to: number; text: string }[] = [];
  for (const e of edits) {
    const from = at(e.range.start);
    const to = at(e.range.end);
    if (from === null || to === null || to < from) return null;
    spans.push({ from, to, text: e.newText });
  }
  spans.sort((a, b) => b.from - a.from || b.to - a.to);
  let out = text;
  for (const s of spans) out = out.slice(0, s.from) + s.text + out.slice(s.to);
  return out;
}

// Edits of the document into its editor; false, changing nothing, when one lies outside the text.
export function dispatchEdits(view: EditorView, edits: TextEdit[]): boolean {
  const doc = view.state.doc;
  const changes: { from: number; to: number; insert: string }[] = [];
  for (const e of edits) {
    const from = toOffset(doc, e.range.start);
    const to = toOffset(doc, e.range.end);
    if (from === null || to === null) return false;
    changes.push({ from, to, insert: e.newText });
  }
  view.dispatch({ changes });
  return true;
}
