// What editing a markdown file adds: web addresses underlined and opened with Cmd/Ctrl+click, and
// task-list boxes toggled by a click on them.
import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

import { opener } from "../frame/shell";
import { visibleDecorations } from "./decorations";

// An address runs up to white space, an angle bracket, a quote mark or a closing bracket, and does
// not end in a sentence mark.
const URL = /https?:\/\/[^\s<>"'`)\]]+/g;
const TRAILING = /[.,;:!?]+$/;

export function findUrls(text: string): { from: number; to: number; url: string }[] {
  const out: { from: number; to: number; url: string }[] = [];
  for (const m of text.matchAll(URL)) {
    const url = m[0].replace(TRAILING, "");
    if (/^https?:\/\/$/.test(url)) continue;
    out.push({ from: m.index as number, to: (m.index as number) + url.length, url });
  }
  return out;
}

// A task item's box on a line: optional indentation, a list marker, white space, "[", " " or "x"
// or "X", "]". Answers the offsets of the brackets within the line.
const TASK = /^(\s*(?:[-*+]|\d+[.)])\s+)\[([ xX])\]/;
export function taskBox(line: string): { open: number; mark: string } | null {
  const m = TASK.exec(line);
  return m ? { open: (m[1] as string).length, mark: m[2] as string } : null;
}

const link = Decoration.mark({ class: "cm-md-url", attributes: { title: "Cmd/Ctrl+Click to open" } });

function build(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    for (const u of findUrls(view.state.doc.sliceString(from, to))) b.add(from + u.from, from + u.to, link);
  }
  return b.finish();
}

const urls = visibleDecorations(build);

function onMouseDown(e: MouseEvent, view: EditorView): boolean {
  if (e.button !== 0) return false;
  const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
  if (pos === null) return false;
  const line = view.state.doc.lineAt(pos);
  const at = pos - line.from;
  if (e.metaKey || e.ctrlKey) {
    const hit = findUrls(line.text).find((u) => at >= u.from && at <= u.to);
    if (!hit) return false;
    e.preventDefault();
    opener.openUrl(hit.url).catch((err) => console.error("[editor] open link failed:", err));
    return true;
  }
  const box = taskBox(line.text);
  if (!box || at < box.open || at > box.open + 3) return false;
  e.preventDefault();
  const markAt = line.from + box.open + 1;
  view.dispatch({ changes: { from: markAt, to: markAt + 1, insert: box.mark === " " ? "x" : " " }, userEvent: "input" });
  return true;
}

export function markdownExtras(): Extension {
  return [urls, EditorView.domEventHandlers({ mousedown: onMouseDown }), EditorView.baseTheme({ ".cm-md-url": { textDecoration: "underline" } })];
}
