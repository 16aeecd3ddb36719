// What an editor gets from its language server: document synchronisation with versions,
// diagnostics, hover, completion, definitions, references, rename and formatting, and their keys.
import { autocompletion, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { indentUnit } from "@codemirror/language";
import { setDiagnostics, type Diagnostic } from "@codemirror/lint";
import { EditorState, Prec, StateEffect, StateField, type Extension, type Text, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, hoverTooltip, keymap, showTooltip, type DecorationSet, type Tooltip } from "@codemirror/view";

import { beforeUpdate } from "../editor";
import { canonicalize, readFile, writeFile } from "../frame/calls";
import { clock } from "../lib/clock";
import { insideRoots, spaceRoots } from "../spaces";
import { confirmDialog } from "../ui/dialog";
import { toast } from "../ui/toasts";
import type { LspClient } from "./client";
import { hoverParts, renderHover } from "./hover";
import { applyToText, asLocations, editsByUri, toOffset, toPosition, type Location, type Range, type TextEdit, type WorkspaceEdit } from "./protocol";
import type { Session } from "./sessions";
import { uriToPath } from "./uri";

// Where the workbench opens a file at a 1-based line.
let openFileAt: (path: string, line: number) => void = () => {};
export function setOpenFileHandler(fn: ((path: string, line: number) => void) | null): void {
  openFileAt = fn ?? (() => {});
}

// The attached documents by URI, so that a rename reaches the other open editors too.
const byUri = new Map<string, Set<Attachment>>();

// The server holds one document per URI, however many editors show the file: one didOpen, one
// version count, and the text of the editor that changed it last (its owner).
class SharedDoc {
  version = 0;
  readonly editors = new Set<Attachment>();
  constructor(public owner: Attachment) {}
}
const docsOf = new WeakMap<LspClient, Map<string, SharedDoc>>();

// One editor's document in one session.
export class Attachment {
  private doc: SharedDoc | null = null;
  private readonly offs: (() => void)[] = [];
  private hoverSeq = 0;

  constructor(
    readonly session: Session,
    readonly uri: string,
    readonly view: EditorView,
    readonly languageId: string,
    private readonly release: () => void,
  ) {}

  get client(): LspClient {
    return this.session.client;
  }

  get version(): number {
    return this.doc?.version ?? 0;
  }

  // After initialisation: opens the document, or joins it when another editor has it open, and
  // answers the editor's extension.
  open(): Extension {
    let docs = docsOf.get(this.client);
    if (!docs) docsOf.set(this.client, (docs = new Map()));
    let doc = docs.get(this.uri);
    if (!doc) {
      docs.set(this.uri, (doc = new SharedDoc(this)));
      this.client.notify("textDocument/didOpen", {
        textDocument: { uri: this.uri, languageId: this.languageId, version: 0, text: this.view.state.doc.toString() },
      });
    }
    doc.editors.add(this);
    this.doc = doc;
    this.offs.push(beforeUpdate(this.view, (trs) => this.dispatched(trs)));
    this.offs.push(this.client.on("textDocument/publishDiagnostics", (p) => this.diagnostics(p as PublishParams)));
    let set = byUri.get(this.uri);
    if (!set) byUri.set(this.uri, (set = new Set()));
    set.add(this);
    return this.extension();
  }

  detach(): void {
    for (const off of this.offs.splice(0)) off();
    byUri.get(this.uri)?.delete(this);
    if (byUri.get(this.uri)?.size === 0) byUri.delete(this.uri);
    const doc = this.doc;
    this.doc = null;
    if (doc) {
      doc.editors.delete(this);
      const next = doc.editors.values().next().value as Attachment | undefined;
      if (!next) docsOf.get(this.client)?.delete(this.uri);
      else if (doc.owner === this) {
        // The server keeps this editor's text; another editor of the file takes over with its own.
        doc.owner = next;
        if (!next.view.state.doc.eq(this.view.state.doc)) next.sendWhole();
      }
    }
    this.release();
  }

  // ---- synchronisation

  // Each dispatch before the view computes its new state: the change and the question for it leave
  // ahead of the parse of the new text and of the other extensions' upkeep.
  private dispatched(trs: readonly Transaction[]): void {
    for (const tr of trs) this.changed(tr);
    this.caretMoved(trs);
    this.askEarly(trs);
  }

  // One notification per transaction, its changes from the end of the document backwards and
  // each against the text before the transaction. An editor whose text the server does not hold
  // sends its whole text instead, and the server's document follows it from then on.
  changed(tr: Transaction): void {
    const doc = this.doc;
    if (!tr.docChanged || !doc) return;
    if (doc.owner !== this) return this.sendWhole(tr.newDoc);
    const old = tr.startState.doc;
    const changes: { range: Range; text: string }[] = [];
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      changes.push({ range: { start: toPosition(old, fromA), end: toPosition(old, toA) }, text: inserted.toString() });
    });
    changes.reverse();
    this.client.notify("textDocument/didChange", { textDocument: { uri: this.uri, version: ++doc.version }, contentChanges: changes });
  }

  private sendWhole(text: Text = this.view.state.doc): void {
    const doc = this.doc;
    if (!doc) return;
    doc.owner = this;
    this.client.notify("textDocument/didChange", {
      textDocument: { uri: this.uri, version: ++doc.version },
      contentChanges: [{ text: text.toString() }],
    });
  }

  private diagnostics(p: PublishParams): void {
    if (p.uri !== this.uri || !this.doc) return;
    // Positions are of the server's text: an editor holding another text gets none.
    const owner = this.doc.owner;
    const doc = this.view.state.doc;
    const out: Diagnostic[] = [];
    if (owner === this || doc.eq(owner.view.state.doc))
      for (const d of p.diagnostics ?? []) {
        const from = toOffset(doc, d.range.start);
        const to = toOffset(doc, d.range.end);
        if (from === null || to === null || to < from) continue;
        out.push({ from, to, message: d.message, severity: d.severity === 1 ? "error" : d.severity === 2 ? "warning" : "info", source: d.source });
      }
    out.sort((a, b) => a.from - b.from);
    this.view.dispatch(setDiagnostics(this.view.state, out));
  }

  // ---- the extension

  private extension(): Extension {
    return [
      highlightField,
      underlineField,
      EditorView.domEventHandlers({
        mousemove: (e, view) => underlineAt(view, e.ctrlKey || e.metaKey ? view.posAtCoords({ x: e.clientX, y: e.clientY }) : null),
        mouseleave: (_e, view) => underlineAt(view, null),
        keyup: (e, view) => (e.key === "Control" || e.key === "Meta" ? underlineAt(view, null) : false),
      }),
      hoverTooltip((view, pos) => this.hover(view, pos)),
      signatureField,
      // Before the bracket closing, which takes the typed "(" itself.
      Prec.highest(EditorView.inputHandler.of((view, _from, _to, text) => {
        const last = text.slice(-1);
        const triggers = this.client.capabilities.signatureHelpProvider?.triggerCharacters ?? [];
        if (triggers.includes(last)) queueMicrotask(() => void this.signatureHelp(view));
        else if (text.endsWith(")")) queueMicrotask(() => view.dispatch({ effects: setSignature.of(null) }));
        return false;
      })),
      EditorState.languageData.of(() => this.completionData),
      // The server answers in milliseconds: the list asks at once instead of after a typing pause.
      autocompletion({ activateOnTypingDelay: 0 }),
      panelField,
      Prec.high(
        keymap.of([
          { key: "F12", run: () => (void this.goToDefinition("textDocument/definition"), true) },
          { key: "Mod-F12", run: () => (void this.goToDefinition("textDocument/typeDefinition", true), true) },
          { key: "Shift-F12", run: () => (void this.references(), true) },
          { key: "F2", run: () => (void this.startRename(), true) },
          { key: "Shift-Alt-f", run: () => (void this.format().catch((e) => toast(String(e), "error")), true) },
        ]),
      ),
      EditorView.domEventHandlers({
        mousedown: (e, view) => {
          if (e.button !== 0 || !(e.ctrlKey || e.metaKey)) return false;
          const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
          if (pos === null) return false;
          e.preventDefault();
          view.dispatch({ selection: { anchor: pos } });
          void this.goToDefinition("textDocument/definition");
          return true;
        },
      }),
    ];
  }

  private at(pos: number) {
    return { textDocument: { uri: this.uri }, position: toPosition(this.view.state.doc, pos) };
  }

  // ---- hover

  private async hover(view: EditorView, pos: number): Promise<Tooltip | null> {
    if (!this.client.capabilities.hoverProvider) return null;
    const seq = ++this.hoverSeq;
    let r: { contents?: Parameters<typeof hoverParts>[0]; range?: Range } | null;
    try {
      r = await this.client.request("textDocument/hover", this.at(pos));
    } catch {
      return null;
    }
    if (seq !== this.hoverSeq || !r) return null;
    const parts = hoverParts(r.contents, this.languageId);
    if (!parts.length) return null;
    const doc = view.state.doc;
    const from = (r.range && toOffset(doc, r.range.start)) ?? pos;
    const to = (r.range && toOffset(doc, r.range.end)) ?? pos;
    return { pos: from, end: to, above: true, create: () => renderHover(parts) };
  }

  // ---- document highlights: asked 100 ms after the caret moved; edits clear them

  private cancelHighlight: (() => void) | null = null;
  private highlightSeq = 0;
  private caretMoved(trs: readonly Transaction[]): void {
    if (trs.some((tr) => tr.docChanged)) {
      this.cancelHighlight?.();
      this.highlightSeq++;
      return;
    }
    if (!trs.some((tr) => tr.selection) || !this.client.capabilities.documentHighlightProvider) return;
    this.cancelHighlight?.();
    const seq = ++this.highlightSeq;
    this.cancelHighlight = clock.after(100, () => void this.highlight(this.view, seq));
  }
  private async highlight(view: EditorView, seq: number): Promise<void> {
    let r: { range: Range; kind?: number }[] | null;
    try {
      r = await this.client.request("textDocument/documentHighlight", this.at(view.state.selection.main.head));
    } catch {
      return;
    }
    // An answer for an old caret position, or after an edit.
    if (seq !== this.highlightSeq) return;
    const doc = view.state.doc;
    const marks = [];
    for (const h of r ?? []) {
      const from = toOffset(doc, h.range.start);
      const to = toOffset(doc, h.range.end);
      if (from === null || to === null || to <= from) continue;
      marks.push(Decoration.mark({ class: `lsp-hl-${h.kind === 2 ? "read" : h.kind === 3 ? "write" : "text"}` }).range(from, to));
    }
    view.dispatch({ effects: setHighlights.of(Decoration.set(marks, true)) });
  }

  // ---- signature help

  private signatureSeq = 0;
  private async signatureHelp(view: EditorView): Promise<void> {
    const seq = ++this.signatureSeq;
    const pos = view.state.selection.main.head;
    let r: { signatures?: { label: string }[]; activeSignature?: number } | null;
    try {
      r = await this.client.request("textDocument/signatureHelp", this.at(pos));
    } catch {
      return;
    }
    if (seq !== this.signatureSeq) return;
    const sig = r?.signatures?.[r.activeSignature ?? 0] ?? r?.signatures?.[0];
    view.dispatch({ effects: setSignature.of(sig ? { pos, label: sig.label } : null) });
  }

  // ---- completion

  // One source for the life of the attachment: the list keeps only results of sources it still sees.
  private readonly completionData = [{ autocomplete: (ctx: CompletionContext) => this.complete(ctx) }];

  // What a completion at this position asks, or null when it asks nothing: explicit, after a
  // trigger character, or after a word.
  private completionQuery(doc: Text, pos: number, explicit: boolean) {
    const caps = this.client.capabilities.completionProvider;
    if (!caps) return null;
    const before = doc.sliceString(Math.max(0, pos - 1), pos);
    const line = doc.lineAt(pos);
    const word = /[\w$]+$/.exec(doc.sliceString(line.from, pos));
    const trigger = !!before && (caps.triggerCharacters ?? []).includes(before);
    if (!explicit && !trigger && !word) return null;
    return {
      word: word ? { from: pos - word[0].length, text: word[0] } : null,
      params: { textDocument: { uri: this.uri }, position: toPosition(doc, pos), context: trigger && !word ? { triggerKind: 2, triggerCharacter: before } : { triggerKind: 1 } },
      resolvable: !!caps.resolveProvider,
    };
  }

  // Typing asks the server in the same task as the change it sent, rather than after the list's
  // own timer and whatever else the page runs before it; the list's source then takes that answer.
  // Like the list, it keeps one question on its way at a time.
  private early: { doc: Text; pos: number; answer: Promise<CompletionAnswer> } | null = null;
  private asking = 0;
  private askCompletion(params: unknown): Promise<CompletionAnswer> {
    this.asking++;
    const answer = this.client.request<CompletionAnswer>("textDocument/completion", params);
    answer.then(() => this.asking--, () => this.asking--);
    return answer;
  }
  private askEarly(trs: readonly Transaction[]): void {
    if (!trs.some((tr) => tr.docChanged)) return;
    this.early = null;
    // The new text and caret, read without computing the new state.
    const last = trs[trs.length - 1];
    const sel = last.newSelection.main;
    if (this.asking || !sel.empty || !trs.some((tr) => tr.isUserEvent("input.type"))) return;
    const q = this.completionQuery(last.newDoc, sel.head, false);
    if (q) this.early = { doc: last.newDoc, pos: sel.head, answer: this.askCompletion(q.params) };
  }

  private async complete(ctx: CompletionContext): Promise<CompletionResult | null> {
    const q = this.completionQuery(ctx.state.doc, ctx.pos, ctx.explicit);
    if (!q) return null;
    const early = this.early;
    this.early = null;
    let r: CompletionAnswer;
    try {
      r = await (early && early.doc === ctx.state.doc && early.pos === ctx.pos ? early.answer : this.askCompletion(q.params));
    } catch {
      return null;
    }
    if (ctx.aborted || !r) return null;
    const items = Array.isArray(r) ? r : (r.items ?? []);
    const typed = q.word ? q.word.text : "";
    const low = typed.toLowerCase();
    const kept = items.filter((i) => (i.filterText ?? i.label).trim().toLowerCase().startsWith(low));
    const first = kept.filter((i) => (i.sortText ?? i.label).startsWith(typed));
    const rest = kept.filter((i) => !(i.sortText ?? i.label).startsWith(typed));
    const ordered = [...first, ...rest];
    return {
      from: q.word ? q.word.from : ctx.pos,
      filter: false,
      options: ordered.map((item, i) => this.option(item, ordered.length - i, q.resolvable)),
    };
  }

  private option(item: CompletionItem, boost: number, resolvable: boolean): Completion {
    const label = item.label.trim();
    return {
      label,
      detail: item.detail?.trim(),
      type: KIND_TYPES[item.kind ?? 0],
      // Keeps the server's order inside the list.
      boost: Math.min(99, boost) - 100,
      apply: (view) => this.applyCompletion(view, item),
      info: () => this.completionInfo(item, resolvable),
    };
  }

  private applyCompletion(view: EditorView, item: CompletionItem): void {
    const doc = view.state.doc;
    const caret = view.state.selection.main.head;
    const changes: { from: number; to: number; insert: string }[] = [];
    const edit = item.textEdit;
    const range = edit && ("range" in edit ? edit.range : edit.replace);
    const from = range ? toOffset(doc, range.start) : null;
    const to = range ? toOffset(doc, range.end) : null;
    if (edit && from !== null && to !== null) changes.push({ from, to: Math.max(to, caret), insert: edit.newText });
    else {
      const w = view.state.wordAt(caret);
      changes.push({ from: w && w.to === caret ? w.from : caret, to: caret, insert: item.insertText ?? item.label.trim() });
    }
    for (const e of item.additionalTextEdits ?? []) {
      const a = toOffset(doc, e.range.start);
      const b = toOffset(doc, e.range.end);
      if (a !== null && b !== null) changes.push({ from: a, to: b, insert: e.newText });
    }
    const main = changes[0];
    const set = view.state.changes(changes);
    view.dispatch({ changes: set, selection: { anchor: set.mapPos(main.from, -1) + main.insert.length }, userEvent: "input.complete" });
  }

  private async completionInfo(item: CompletionItem, resolvable: boolean): Promise<Node | null> {
    let doc = item.documentation;
    if (!doc && resolvable) {
      try {
        doc = (await this.client.request<CompletionItem>("completionItem/resolve", item))?.documentation;
      } catch {
        return null;
      }
    }
    if (!doc) return null;
    const parts = hoverParts(typeof doc === "string" ? { kind: "plaintext", value: doc } : doc, this.languageId);
    return parts.length ? renderHover(parts).dom : null;
  }

  // ---- locations

  private async locations(method: string, extra: object = {}): Promise<Location[]> {
    try {
      return asLocations(await this.client.request(method, { ...this.at(this.view.state.selection.main.head), ...extra }));
    } catch {
      return [];
    }
  }

  async goToDefinition(method: string, firstOnly = false): Promise<void> {
    const locs = await this.locations(method);
    if (!locs.length) return;
    if (firstOnly) {
      if (locs[0].uri === this.uri) this.reveal(locs[0]);
      return;
    }
    if (locs.length === 1) this.go(locs[0]);
    else this.list("Definitions", locs);
  }

  async references(): Promise<void> {
    const locs = await this.locations("textDocument/references", { context: { includeDeclaration: true } });
    if (locs.length) this.list("References", locs);
  }

  private go(l: Location): void {
    if (l.uri === this.uri) return this.reveal(l);
    const path = uriToPath(l.uri);
    if (path) openFileAt(path, l.range.start.line + 1);
  }

  private reveal(l: Location): void {
    const pos = toOffset(this.view.state.doc, l.range.start);
    if (pos === null) return;
    this.view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
    this.view.focus();
  }

  // Several locations: a list de-duplicated and sorted by its "path:line" label.
  private list(title: string, locs: Location[]): void {
    const root = this.session.root.replace(/\/+$/, "") + "/";
    const entries = new Map<string, Location>();
    for (const l of locs) {
      const path = uriToPath(l.uri) ?? l.uri;
      const label = `${path.startsWith(root) ? path.slice(root.length) : path}:${l.range.start.line + 1}`;
      if (!entries.has(label)) entries.set(label, l);
    }
    const sorted = [...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    openPanel(this.view, (close) => listPanel(`${title} (${sorted.length})`, sorted.map(([label]) => label), (i) => {
      close();
      this.go(sorted[i][1]);
    }, close));
  }

  // ---- rename

  async startRename(): Promise<void> {
    const view = this.view;
    const head = view.state.selection.main.head;
    let placeholder: string | null = null;
    const rp = this.client.capabilities.renameProvider;
    if (rp && typeof rp === "object" && rp.prepareProvider) {
      try {
        const r = await this.client.request<Range | { range: Range; placeholder?: string } | { defaultBehavior: boolean } | null>("textDocument/prepareRename", this.at(head));
        if (!r) return;
        if ("placeholder" in r && r.placeholder) placeholder = r.placeholder;
        else {
          const range = "range" in r ? r.range : "start" in r ? r : null;
          const a = range && toOffset(view.state.doc, range.start);
          const b = range && toOffset(view.state.doc, range.end);
          if (a != null && b != null) placeholder = view.state.sliceDoc(a, b);
        }
      } catch {
        placeholder = null;
      }
    }
    if (placeholder === null) {
      const w = view.state.wordAt(head);
      placeholder = w ? view.state.sliceDoc(w.from, w.to) : "";
    }
    const old = placeholder;
    openPanel(view, (close) =>
      renamePanel(old, (name) => {
        close();
        if (name && name !== old) void this.rename(head, name);
      }, close),
    );
  }

  async rename(pos: number, newName: string): Promise<void> {
    let edit: WorkspaceEdit | null;
    try {
      edit = await this.client.request<WorkspaceEdit | null>("textDocument/rename", { ...this.at(pos), newName });
    } catch (e) {
      toast("Rename failed", "error", undefined, { description: String(e) });
      return;
    }
    const byDoc = [...editsByUri(edit)].filter(([, edits]) => edits.length > 0);
    // Files no editor holds are written on disk: each must lie in the space, and the person sees
    // the list before anything is written.
    const onDisk = new Map<string, string>();
    const outside: string[] = [];
    for (const [uri] of byDoc) {
      if (uri === this.uri || byUri.get(uri)?.size) continue;
      const path = uriToPath(uri);
      const canon = path === null ? null : await canonicalize(path).catch(() => null);
      if (canon !== null && (await insideRoots(canon, spaceRoots()))) onDisk.set(uri, canon);
      else outside.push(path ?? uri);
    }
    if (outside.length) {
      toast("Rename refused: it would change files outside this space", "error", undefined, { description: outside.join("\n") });
      return;
    }
    if (onDisk.size > 0) {
      const n = onDisk.size;
      const ok = await confirmDialog({
        title: "Rename in files that are not open",
        message: `Renaming to ${newName} also changes ${n === 1 ? "a file that is" : `${n} files that are`} not open:`,
        items: [...onDisk.values()],
        confirm: "Rename",
        cancel: "Cancel",
      });
      // The keys go back to the editor the rename started in.
      this.view.focus();
      if (!ok) return;
    }
    let changed = 0;
    const failed: string[] = [];
    for (const [uri, edits] of byDoc) {
      // A file opened while the person read the list takes the edits in its editor.
      const open = uri === this.uri || !!byUri.get(uri)?.size;
      const disk = onDisk.get(uri);
      const done = open ? applyToEditor(uri, edits, uri === this.uri ? this.view : null) : disk !== undefined && (await applyToFile(disk, edits));
      if (done) changed++;
      else failed.push(uriToPath(uri) ?? uri);
    }
    if (failed.length) toast("Rename left some files unchanged", "error", undefined, { description: failed.join("\n") });
    if (changed) toast(`Renamed to ${newName} in ${changed} ${changed === 1 ? "file" : "files"}`, "plain");
  }

  // ---- formatting

  async format(): Promise<"done" | "unsupported"> {
    if (!this.client.capabilities.documentFormattingProvider) return "unsupported";
    const view = this.view;
    const before = view.state.doc;
    const unit = view.state.facet(EditorState.tabSize);
    const tabs = /\t/.test(view.state.facet(indentUnit));
    const edits = await this.client.request<TextEdit[] | null>("textDocument/formatting", {
      textDocument: { uri: this.uri },
      options: { tabSize: unit, insertSpaces: !tabs },
    });
    // Typed again while waiting: the answer is for an older text.
    if (view.state.doc !== before || !edits?.length) return "done";
    dispatchEdits(view, edits);
    return "done";
  }

  didSave(): void {
    this.client.notify("textDocument/didSave", { textDocument: { uri: this.uri } });
  }
}

// Edits of one document into the editor that holds it.
function applyToEditor(uri: string, edits: TextEdit[], view: EditorView | null): boolean {
  const target = view ?? [...(byUri.get(uri) ?? [])][0]?.view ?? null;
  return target !== null && dispatchEdits(target, edits);
}

// Edits of a file no editor holds, on disk.
async function applyToFile(path: string, edits: TextEdit[]): Promise<boolean> {
  try {
    const r = await readFile(path);
    if (r.kind !== "text") return false;
    const next = applyToText(r.content, edits);
    if (next === null) return false;
    await writeFile(path, next);
    return true;
  } catch (e) {
    console.error("[lsp] rename edit failed", path, e);
    return false;
  }
}

function dispatchEdits(view: EditorView, edits: TextEdit[]): boolean {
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

// ---- the panels (rename input, location list) sit in a tooltip at the caret

type PanelMaker = (close: () => void) => { dom: HTMLElement; focus(): void };
const setPanel = StateEffect.define<{ pos: number; make: PanelMaker } | null>();

const panelField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setPanel)) {
        if (!e.value) return null;
        const { pos, make } = e.value;
        return {
          pos,
          above: false,
          create: (view) => {
            const close = () => {
              view.dispatch({ effects: setPanel.of(null) });
              view.focus();
            };
            const p = make(close);
            return { dom: p.dom, mount: () => p.focus() };
          },
        };
      }
    return value && tr.docChanged ? null : value;
  },
  provide: (f) => showTooltip.from(f),
});

const setHighlights = StateEffect.define<DecorationSet>();
const highlightField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setHighlights)) return e.value;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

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

// The signature of the call being typed, above the caret, until the call closes or the caret leaves.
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

function openPanel(view: EditorView, make: PanelMaker): void {
  view.dispatch({ effects: setPanel.of({ pos: view.state.selection.main.head, make }) });
}

function renamePanel(value: string, done: (name: string) => void, close: () => void) {
  const dom = document.createElement("div");
  dom.className = "lsp-panel lsp-rename";
  const label = document.createElement("label");
  label.textContent = "New name";
  const input = document.createElement("input");
  input.className = "lsp-rename-input";
  input.value = value;
  input.setAttribute("aria-label", "New name");
  label.appendChild(input);
  dom.appendChild(label);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      done(input.value.trim());
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
    e.stopPropagation();
  });
  return { dom, focus: () => (input.focus(), input.select()) };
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

interface PublishParams {
  uri: string;
  diagnostics?: { range: Range; message: string; severity?: number; source?: string }[];
}

type CompletionAnswer = CompletionItem[] | { items?: CompletionItem[] } | null;

interface CompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  documentation?: string | { kind: string; value: string };
  sortText?: string;
  filterText?: string;
  insertText?: string;
  textEdit?: { range: Range; newText: string } | { insert: Range; replace: Range; newText: string };
  additionalTextEdits?: TextEdit[];
}

const KIND_TYPES: Record<number, string> = {
  1: "text",
  2: "method",
  3: "function",
  4: "function",
  5: "property",
  6: "variable",
  7: "class",
  8: "interface",
  9: "namespace",
  10: "property",
  13: "enum",
  14: "keyword",
  20: "enum",
  21: "constant",
  22: "class",
  25: "type",
};
