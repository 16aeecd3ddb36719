// One editor tab's file: load with the line ending remembered, save with the change-on-disk check,
// auto-save, format on save, reload after outside changes. The text lives in a CodeMirror view
// that this session creates once the file has loaded.
import { redo, undo } from "@codemirror/commands";
import { Annotation, Compartment, EditorState, Text, type Extension } from "@codemirror/state";
import { EditorView, keymap, type ViewUpdate } from "@codemirror/view";
import { findNext, findPrevious, openSearchPanel, SearchQuery, setSearchQuery } from "@codemirror/search";
import { createStore, type StoreApi } from "zustand/vanilla";

import { canonicalize, readFile, runCommand, stat, writeFile } from "../frame/calls";
import { clock } from "../lib/clock";
import type { Prefs } from "../prefs/store";
import { toast } from "../ui/toasts";
import { countDiagnostics, reportDiagnostics } from "./diagnostics";
import { dispatchFirst } from "./dispatch";
import { formatCommand, formatFailure, pickFormatter } from "./formatters";
import { languageKey, loadMode, lookupPath } from "./languages";
import { markdownExtras } from "./markdownExtras";
import { openCompletion, Surface } from "./setup";
import { detectIndent, detectLineEnding, fromLf, middleChange, toLf, type LineEnding } from "./text";
import { setVimActions } from "./vim";

export type DocState =
  | { kind: "loading" }
  | { kind: "ready"; size: number }
  | { kind: "binary"; size: number }
  | { kind: "toolarge"; size: number; limit: number }
  | { kind: "error"; message: string };

// Above this size a document gets no language mode and no language server.
export const PLAIN_LIMIT = 4194304;
// Files up to this size may be opened with "Open anyway".
export const FORCE_LIMIT = 52428800;

export type EditorPrefs = Pick<
  Prefs,
  | "editorAutoSave"
  | "editorAutoSaveDelay"
  | "editorFormatOnSave"
  | "editorFormatter"
  | "editorFormatterByLang"
  | "editorCustomFormatCommand"
  | "vimMode"
  | "editorWordWrap"
>;

// What a session needs of its tab and of the window.
export interface SessionHost {
  tabId: number;
  path(): string;
  override(): string | null;
  setDirty(dirty: boolean): void;
  // The file's canonical path, told after each load.
  setRealPath?(path: string | null): void;
  close(): void;
  prefs(): EditorPrefs;
  palette(): string;
}

// What the language-server client fills in later; without it no server is ever attached.
export interface LspHooks {
  attached(tabId: number): boolean;
  // Formats the document in place; "unsupported" when the server has no formatter.
  format(tabId: number, view: EditorView): Promise<void | "unsupported">;
  didSave(tabId: number, text: string): void;
  // Attaches the file's server to the view; `install` puts (or clears) its extension. Answers the
  // detach, called before the next attach and when the editor goes.
  attach(o: { tabId: number; path: string; languageKey: string; view: EditorView; install(ext: Extension): void }): () => void;
}
let lsp: LspHooks | null = null;
export function setLspHooks(h: LspHooks | null): void {
  lsp = h;
}

// What a later feature (inline completion) adds to every editor view of a file.
export interface EditorAddonContext {
  path(): string;
  languageKey(): string;
}
let addon: ((c: EditorAddonContext) => Extension) | null = null;
export function setEditorAddon(fn: ((c: EditorAddonContext) => Extension) | null): void {
  addon = fn;
}

export const conflictToastId = (path: string) => `save-conflict:${path}`;
const nameOf = (path: string) => path.split("/").pop() || path;
const dirOf = (path: string) => {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "/";
};

// Changes the session makes itself (load, reload, formatting) are no user edits.
const fromDisk = Annotation.define<boolean>();

export class EditorSession {
  readonly store: StoreApi<{ doc: DocState }> = createStore(() => ({ doc: { kind: "loading" } as DocState }));
  view: EditorView | null = null;
  force = false;
  private eol: LineEnding = "\n";
  private mtime: number | null = null;
  private savedDoc: Text = Text.empty;
  private cancelAutoSave: (() => void) | null = null;
  private pendingLine: number | null = null;
  private formatWarned = false;
  private readonly surface = new Surface();
  private loadSeq = 0;
  private writing: Promise<unknown> = Promise.resolve();
  private destroyed = false;
  private readonly lspSlot = new Compartment();
  private detachLsp: (() => void) | null = null;
  private lspTarget: { view: EditorView; path: string; key: string } | null = null;

  constructor(private readonly host: SessionHost) {}

  get doc(): DocState {
    return this.store.getState().doc;
  }
  private setDoc(doc: DocState): void {
    this.store.setState({ doc });
  }
  get path(): string {
    return this.host.path();
  }
  // The path with every link resolved, as change events name it; null until known.
  realPath: string | null = null;
  // The text last read from or written to disk (line feeds only).
  get savedText(): string {
    return this.savedDoc.toString();
  }
  get lineEnding(): LineEnding {
    return this.eol;
  }
  get knownMtime(): number | null {
    return this.mtime;
  }
  current(): string {
    return this.view ? this.view.state.doc.toString() : this.savedText;
  }
  private dirtyNow(): boolean {
    return !!this.view && !this.view.state.doc.eq(this.savedDoc);
  }

  // ---- load

  async load(force = this.force): Promise<void> {
    this.force = force;
    const seq = ++this.loadSeq;
    this.setDoc({ kind: "loading" });
    const path = this.path;
    void canonicalize(path).then(
      (real) => {
        if (seq !== this.loadSeq || this.destroyed) return;
        this.realPath = real;
        this.host.setRealPath?.(real);
      },
      () => {},
    );
    let r;
    try {
      r = await readFile(path, force);
    } catch (e) {
      if (seq === this.loadSeq) this.setDoc({ kind: "error", message: String(e) });
      return;
    }
    if (seq !== this.loadSeq || this.destroyed) return;
    if (r.kind === "binary") return this.setDoc({ kind: "binary", size: r.size });
    if (r.kind === "toolarge") return this.setDoc({ kind: "toolarge", size: r.size, limit: r.limit });
    this.eol = detectLineEnding(r.content);
    this.mtime = r.mtime;
    const text = toLf(r.content);
    this.savedDoc = Text.of(text.split("\n"));
    this.makeView(text, r.size);
    this.host.setDirty(false);
    this.setDoc({ kind: "ready", size: r.size });
    if (this.pendingLine !== null) {
      const n = this.pendingLine;
      this.pendingLine = null;
      this.gotoLine(n);
    }
  }

  private makeView(text: string, size: number): void {
    const p = this.host.prefs();
    const state = EditorState.create({
      doc: text,
      extensions: this.surface.extensions(
        { palette: this.host.palette(), wrap: p.editorWordWrap, vim: p.vimMode, indent: detectIndent(text) },
        this.ownExtensions(),
      ),
    });
    if (this.view) this.view.setState(state);
    else this.view = new EditorView({ state, dispatchTransactions: dispatchFirst });
    // A new state has lost the server's extension: the next attach starts anew.
    this.lspTarget = null;
    // ":w" and ":wq" save as Mod+S does: a failure shows, and ":wq" closes only after a save.
    setVimActions(this.view, { save: () => this.userSave(), close: () => this.host.close() });
    if (p.vimMode) void this.surface.setVim(this.view, true);
    this.plain = size > PLAIN_LIMIT;
    void this.applyLanguage();
  }

  private plain = false;
  // Too large for a language mode or a language server.
  get large(): boolean {
    return this.plain;
  }

  // The mode of the file or of the tab's override; none for large documents.
  async applyLanguage(): Promise<void> {
    const view = this.view;
    if (!view) return;
    const mode = this.plain ? null : await loadMode(lookupPath(this.path, this.host.override()));
    if (this.view !== view || this.destroyed) return;
    this.surface.setLanguage(view, mode);
    this.attachLsp(view);
  }

  // The language server follows the file's language (a new override attaches anew).
  private attachLsp(view: EditorView): void {
    const key = languageKey(this.path, this.host.override());
    const target = { view, path: this.path, key };
    const had = this.lspTarget;
    if (this.detachLsp && had && had.view === view && had.path === target.path && had.key === key) return;
    this.detachLsp?.();
    this.detachLsp = null;
    this.lspTarget = null;
    view.dispatch({ effects: this.lspSlot.reconfigure([]) });
    if (!lsp || this.plain) return;
    this.lspTarget = target;
    this.detachLsp = lsp.attach({
      tabId: this.host.tabId,
      path: this.path,
      languageKey: key,
      view,
      install: (ext) => {
        if (this.view === view && !this.destroyed) view.dispatch({ effects: this.lspSlot.reconfigure(ext) });
      },
    });
  }

  private ownExtensions(): Extension[] {
    const isMarkdown = languageKey(this.path, this.host.override()) === "md";
    return [
      keymap.of([{ key: "Mod-s", preventDefault: true, run: () => (void this.userSave(), true) }]),
      EditorView.updateListener.of((u) => this.onUpdate(u)),
      isMarkdown ? markdownExtras() : [],
      addon ? addon({ path: () => this.path, languageKey: () => languageKey(this.path, this.host.override()) }) : [],
      this.lspSlot.of([]),
    ];
  }

  private onUpdate(u: ViewUpdate): void {
    if (u.docChanged || u.transactions.some((t) => t.effects.length > 0)) reportDiagnostics(this.path, countDiagnostics(u.state));
    if (!u.docChanged) return;
    const dirty = this.dirtyNow();
    this.host.setDirty(dirty);
    const edit = u.transactions.some((t) => t.docChanged && !t.annotation(fromDisk));
    if (edit && dirty && this.host.prefs().editorAutoSave) {
      this.cancelAutoSave?.();
      this.cancelAutoSave = clock.after(this.host.prefs().editorAutoSaveDelay, () => {
        this.cancelAutoSave = null;
        if (this.dirtyNow()) this.write({ check: true }).catch((e) => console.error("[autosave]", e));
      });
    }
  }

  // ---- save

  // Answers whether the file now holds the text (false after a conflict).
  async save(): Promise<boolean> {
    this.cancelAutoSave?.();
    this.cancelAutoSave = null;
    if (!this.view || !this.dirtyNow()) return true;
    return this.write({ check: true });
  }

  // Writes run one after another: a save started while another is on its way would otherwise see
  // that write's new time on disk and report a conflict with itself.
  private write(o: { check: boolean }): Promise<boolean> {
    const run = this.writing.then(() => this.writeNow(o));
    this.writing = run.catch(() => {});
    return run;
  }

  private async writeNow({ check }: { check: boolean }): Promise<boolean> {
    const view = this.view;
    if (!view) return true;
    // An earlier write may already hold this text.
    if (check && !this.dirtyNow()) return true;
    const path = this.path;
    if (check && this.mtime !== null) {
      let disk: number | null = null;
      try {
        disk = (await stat(path)).mtime;
      } catch {
        disk = null;
      }
      if (disk !== null && disk !== this.mtime) {
        toast("File changed on disk", "warning", conflictToastId(path), {
          description: `${nameOf(path)} was modified by another program while you had unsaved changes. Overwrite to keep your version.`,
          action: { label: "Overwrite", run: () => void this.write({ check: false }).catch((e) => toast(String(e), "error")) },
        });
        return false;
      }
    }
    const doc = view.state.doc;
    const text = doc.toString();
    this.mtime = await writeFile(path, fromLf(text, this.eol), "editor");
    this.savedDoc = doc;
    this.host.setDirty(this.dirtyNow());
    lsp?.didSave(this.host.tabId, text);
    return true;
  }

  // Mod+S and the workbench: failures in a toast.
  userSave(): Promise<boolean> {
    return this.saveWithFormat().catch((e) => {
      toast(String(e), "error", `save:${this.path}`);
      return false;
    });
  }

  async saveWithFormat(): Promise<boolean> {
    const p = this.host.prefs();
    const formatter = pickFormatter(languageKey(this.path, this.host.override()), p);
    if (p.editorFormatOnSave && formatter === "lsp") await this.formatWithServer();
    if (!(await this.save())) return false;
    if (p.editorFormatOnSave && formatter !== "lsp") await this.formatOnDisk(formatter, p.editorCustomFormatCommand);
    return true;
  }

  private async formatWithServer(): Promise<void> {
    const view = this.view;
    if (!view) return;
    if (!lsp?.attached(this.host.tabId)) {
      this.warnFormatOnce("No active language server for this file. Enable one in the statusbar, or pick an external formatter in Settings.");
      return;
    }
    try {
      const r = await lsp.format(this.host.tabId, view);
      if (r === "unsupported")
        this.warnFormatOnce("The active language server has no formatter. Pick an external one in Settings (Ruff for Python, Prettier, rustfmt, ...).");
    } catch (e) {
      toast("Language server format failed", "error", undefined, { description: String(e) });
    }
  }

  private warnFormatOnce(description: string): void {
    if (this.formatWarned) return;
    this.formatWarned = true;
    toast("Format on save skipped", "warning", undefined, { description });
  }

  private async formatOnDisk(id: string, custom: string): Promise<void> {
    const path = this.path;
    const built = formatCommand(id, path, custom);
    let failure: string | null;
    if ("error" in built) failure = built.error;
    else {
      try {
        failure = formatFailure(id, await runCommand(built.command, dirOf(path), 20));
      } catch (e) {
        failure = String(e);
      }
    }
    if (failure !== null) {
      toast(`${id} format failed`, "error", undefined, { description: failure });
      return;
    }
    const saved = this.savedDoc;
    let r;
    try {
      r = await readFile(path, this.force);
    } catch (e) {
      console.error("[editor] reading the formatted file failed:", e);
      return;
    }
    // Only while the editor still shows what was saved.
    if (r.kind !== "text" || !this.view || this.savedDoc !== saved || !this.view.state.doc.eq(saved)) return;
    this.adopt(r.content, r.mtime);
  }

  // Takes the disk text as the saved text and replaces only the changed middle of the document,
  // so the caret and the undo history outside it survive.
  private adopt(content: string, mtime: number): void {
    const view = this.view as EditorView;
    this.eol = detectLineEnding(content);
    this.mtime = mtime;
    const text = toLf(content);
    const change = middleChange(view.state.doc.toString(), text);
    this.savedDoc = Text.of(text.split("\n"));
    if (change) view.dispatch({ changes: change, annotations: fromDisk.of(true) });
    this.host.setDirty(this.dirtyNow());
  }

  // ---- reload

  // The file changed on disk: read again unless the tab holds unsaved changes.
  async reload(): Promise<void> {
    if (this.doc.kind !== "ready") {
      if (this.doc.kind !== "loading") await this.load();
      return;
    }
    if (this.dirtyNow()) return;
    try {
      const r = await readFile(this.path, this.force);
      if (r.kind !== "text") return void (await this.load());
      if (!this.view || this.dirtyNow()) return;
      this.adopt(r.content, r.mtime);
    } catch (e) {
      console.error("[editor] reload failed", e);
    }
  }

  // ---- the handle's operations

  gotoLine(n: number): void {
    const view = this.view;
    if (!view || this.doc.kind !== "ready") {
      this.pendingLine = n;
      return;
    }
    const line = view.state.doc.line(Math.max(1, Math.min(Math.floor(n), view.state.doc.lines)));
    view.dispatch({ selection: { anchor: line.from }, effects: EditorView.scrollIntoView(line.from, { y: "center" }) });
    view.focus();
  }

  setQuery(text: string): void {
    const view = this.view;
    if (!view) return;
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: text, caseSensitive: false })) });
    if (text) findNext(view);
  }
  findNext(): void {
    if (this.view) findNext(this.view);
  }
  findPrevious(): void {
    if (this.view) findPrevious(this.view);
  }
  clearQuery(): void {
    this.view?.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "" })) });
  }
  openSearch(): void {
    if (this.view) openSearchPanel(this.view);
  }
  focus(): void {
    this.view?.focus();
  }
  getSelection(): string | null {
    const view = this.view;
    if (!view) return null;
    const text = view.state.selection.ranges.map((r) => view.state.sliceDoc(r.from, r.to)).join("\n");
    return text === "" ? null : text;
  }
  undo(): void {
    if (this.view) undo(this.view);
  }
  redo(): void {
    if (this.view) redo(this.view);
  }
  triggerCodeComplete(): void {
    if (this.view) openCompletion(this.view);
  }

  setVim(on: boolean): void {
    if (this.view) void this.surface.setVim(this.view, on);
  }
  setWrap(on: boolean): void {
    if (this.view) this.surface.setWrap(this.view, on);
  }
  setPalette(id: string): void {
    if (this.view) this.surface.setPalette(this.view, id);
  }

  destroy(): void {
    this.destroyed = true;
    this.cancelAutoSave?.();
    this.detachLsp?.();
    this.detachLsp = null;
    reportDiagnostics(this.path, null);
    if (this.view) {
      setVimActions(this.view, null);
      this.view.destroy();
    }
    this.view = null;
  }
}
