// Definitions, type definitions and references: F12, Mod-F12 and Shift-F12, and a Ctrl or Cmd click
// on a word, with the word under the mouse underlined as a link while the key is held. Several
// locations open a list; one in another file opens that file.
import { Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, keymap, type DecorationSet } from "@codemirror/view";

import type { Attachment } from "./attachment";
import { openPanel, panelField } from "./panels";
import { asLocations, toOffset, type Location } from "./protocol";
import { uriToPath } from "./uri";

// Where the workbench opens a file at a 1-based line.
let openFileAt: (path: string, line: number) => void = () => {};
export function setOpenFileHandler(fn: ((path: string, line: number) => void) | null): void {
  openFileAt = fn ?? (() => {});
}

export function locations(att: Attachment): Extension {
  return [
    underlineField,
    panelField,
    EditorView.domEventHandlers({
      mousemove: (e, view) => underlineAt(view, e.ctrlKey || e.metaKey ? view.posAtCoords({ x: e.clientX, y: e.clientY }) : null),
      mouseleave: (_e, view) => underlineAt(view, null),
      keyup: (e, view) => (e.key === "Control" || e.key === "Meta" ? underlineAt(view, null) : false),
    }),
    Prec.high(
      keymap.of([
        { key: "F12", run: () => (void goToDefinition(att, "textDocument/definition"), true) },
        { key: "Mod-F12", run: () => (void goToDefinition(att, "textDocument/typeDefinition", true), true) },
        { key: "Shift-F12", run: () => (void references(att), true) },
      ]),
    ),
    EditorView.domEventHandlers({
      mousedown: (e, view) => {
        if (e.button !== 0 || !(e.ctrlKey || e.metaKey)) return false;
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
        if (pos === null) return false;
        e.preventDefault();
        view.dispatch({ selection: { anchor: pos } });
        void goToDefinition(att, "textDocument/definition");
        return true;
      },
    }),
  ];
}

async function ask(att: Attachment, method: string, extra: object = {}): Promise<Location[]> {
  try {
    return asLocations(await att.client.request(method, { ...att.at(att.view.state.selection.main.head), ...extra }));
  } catch {
    return [];
  }
}

export async function goToDefinition(att: Attachment, method: string, firstOnly = false): Promise<void> {
  const locs = await ask(att, method);
  if (!locs.length) return;
  if (firstOnly) {
    if (locs[0].uri === att.uri) reveal(att, locs[0]);
    return;
  }
  if (locs.length === 1) go(att, locs[0]);
  else list(att, "Definitions", locs);
}

export async function references(att: Attachment): Promise<void> {
  const locs = await ask(att, "textDocument/references", { context: { includeDeclaration: true } });
  if (locs.length) list(att, "References", locs);
}

function go(att: Attachment, l: Location): void {
  if (l.uri === att.uri) return reveal(att, l);
  const path = uriToPath(l.uri);
  if (path) openFileAt(path, l.range.start.line + 1);
}

function reveal(att: Attachment, l: Location): void {
  const pos = toOffset(att.view.state.doc, l.range.start);
  if (pos === null) return;
  att.view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  att.view.focus();
}

// Several locations: a list de-duplicated and sorted by its "path:line" label.
function list(att: Attachment, title: string, locs: Location[]): void {
  const root = att.session.root.replace(/\/+$/, "") + "/";
  const entries = new Map<string, Location>();
  for (const l of locs) {
    const path = uriToPath(l.uri) ?? l.uri;
    const label = `${path.startsWith(root) ? path.slice(root.length) : path}:${l.range.start.line + 1}`;
    if (!entries.has(label)) entries.set(label, l);
  }
  const sorted = [...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  openPanel(att.view, (close) => listPanel(`${title} (${sorted.length})`, sorted.map(([label]) => label), (i) => {
    close();
    go(att, sorted[i][1]);
  }, close));
}

// While Ctrl or Cmd is held, the word under the mouse is underlined as a link to its definition.
const setUnderline = StateEffect.define<{ from: number; to: number } | null>();
const underlineMark = Decoration.mark({ class: "lsp-link" });
const underlineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setUnderline)) return e.value ? Decoration.set([underlineMark.range(e.value.from, e.value.to)]) : Decoration.none;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});
function underlineAt(view: EditorView, pos: number | null): boolean {
  const w = pos === null ? null : view.state.wordAt(pos);
  const cur = view.state.field(underlineField, false)?.iter();
  const same = cur?.value ? !!w && cur.from === w.from && cur.to === w.to : !w;
  if (same) return false;
  view.dispatch({ effects: setUnderline.of(w ? { from: w.from, to: w.to } : null) });
  return false;
}

function listPanel(title: string, labels: string[], pick: (i: number) => void, close: () => void) {
  const dom = document.createElement("div");
  dom.className = "lsp-panel lsp-list";
  dom.tabIndex = 0;
  const head = document.createElement("div");
  head.className = "lsp-list-title";
  head.textContent = title;
  dom.appendChild(head);
  let current = 0;
  const rows = labels.map((l, i) => {
    const row = document.createElement("div");
    row.className = "lsp-list-item";
    row.textContent = l;
    row.addEventListener("mousedown", (e) => {
      e.preventDefault();
      pick(i);
    });
    dom.appendChild(row);
    return row;
  });
  const mark = () => rows.forEach((r, i) => r.classList.toggle("lsp-list-current", i === current));
  mark();
  dom.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") current = Math.min(rows.length - 1, current + 1);
    else if (e.key === "ArrowUp") current = Math.max(0, current - 1);
    else if (e.key === "Enter") pick(current);
    else if (e.key === "Escape") close();
    else return;
    e.preventDefault();
    e.stopPropagation();
    mark();
  });
  return { dom, focus: () => dom.focus() };
}
