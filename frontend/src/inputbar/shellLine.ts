// The input bar's line editor: a CodeMirror view with shell colouring, history ghost text, the
// history list, completion and the bar's keymap. It knows its leaf only through `LineHost`, so it
// runs under tests without a terminal.
import {
  acceptCompletion,
  autocompletion,
  closeCompletion,
  completionStatus,
  moveCompletionSelection,
  startCompletion,
} from "@codemirror/autocomplete";
import { defaultKeymap, history as undoHistory, historyKeymap, insertNewline } from "@codemirror/commands";
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { Compartment, EditorState, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  WidgetType,
  drawSelection,
  keymap,
  placeholder as placeholderExt,
  type DecorationSet,
  type KeyBinding,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { createStore, type StoreApi } from "zustand/vanilla";

import { clock } from "../lib/clock";
import { shellCompletionSource } from "./complete";
import { history } from "./history";

export const SUGGEST_DELAY_MS = 70;
export const LIST_DELAY_MS = 60;

export interface LineHost {
  submit(line: string): void;
  interrupt(): void;
  cwd(): string | null;
  // Answers whether a block selection was cleared.
  clearBlockSelection(): boolean;
  terminalSelection(): string;
  // The editor holds text, or not.
  onActive(active: boolean): void;
  // The bar's own shortcut (the placeholder names it): switch to the composer.
  toggleMode(): void;
}

export interface HistoryListState {
  open: boolean;
  items: string[];
  selected: number;
}

// ---- ghost text

const setSuggestion = StateEffect.define<string>();

const suggestionField = StateField.define<string>({
  create: () => "",
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSuggestion)) return e.value;
    if (!tr.docChanged) return value;
    const text = tr.newDoc.toString();
    return value.startsWith(text) && value.length > text.length ? value : "";
  },
});

// The missing end of the suggestion, when it is to be shown: caret at the end, nothing selected.
export function ghostOf(state: EditorState): string {
  const s = state.field(suggestionField, false) ?? "";
  const text = state.doc.toString();
  const sel = state.selection.main;
  if (!text || !sel.empty || sel.head !== text.length || !s.startsWith(text) || s.length <= text.length) return "";
  return s.slice(text.length);
}

class GhostWidget extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(o: GhostWidget) {
    return o.text === this.text;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-ghost";
    span.textContent = this.text;
    return span;
  }
  ignoreEvent() {
    return true;
  }
}

const ghostDecorations = EditorView.decorations.compute([suggestionField, "doc", "selection"], (state): DecorationSet => {
  const ghost = ghostOf(state);
  if (!ghost) return Decoration.none;
  return Decoration.set([Decoration.widget({ widget: new GhostWidget(ghost), side: 1 }).range(state.doc.length)]);
});

function acceptSuggestion(view: EditorView): boolean {
  const ghost = ghostOf(view.state);
  if (!ghost) return false;
  const end = view.state.doc.length;
  view.dispatch({
    changes: { from: end, insert: ghost },
    selection: { anchor: end + ghost.length },
    effects: setSuggestion.of(""),
    userEvent: "input.complete",
  });
  return true;
}

// ---- colours (the terminal theme's variables, so a theme change re-colours at once)

const v = (name: string) => `var(--terminal-ansi-${name}, var(--terminal-foreground))`;
const shellColours = HighlightStyle.define([
  { tag: t.keyword, color: v("magenta") },
  { tag: t.string, color: v("green") },
  { tag: t.comment, color: v("bright-black"), fontStyle: "italic" },
  { tag: [t.number, t.bool, t.atom], color: v("yellow") },
  { tag: t.standard(t.variableName), color: v("cyan") },
  { tag: t.special(t.variableName), color: v("blue") },
  { tag: t.variableName, color: "var(--terminal-foreground)" },
  { tag: t.operator, color: v("bright-black") },
]);

const barTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", maxHeight: "200px", flex: "1", minWidth: "0" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "inherit", lineHeight: "1.5", overflow: "auto" },
  ".cm-content": { padding: "0", caretColor: "var(--terminal-cursor, var(--terminal-foreground))" },
  ".cm-line": { padding: "0" },
  ".cm-cursor": { borderLeftColor: "var(--terminal-cursor, var(--terminal-foreground))" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": {
    backgroundColor: "var(--terminal-selection, rgba(255, 255, 255, 0.15))",
  },
  ".cm-placeholder": { color: "rgba(128, 128, 128, 0.5)" },
  ".cm-ghost": { opacity: "0.4" },
});

// ---- the editor

export class ShellLine {
  readonly view: EditorView;
  readonly list: StoreApi<HistoryListState> = createStore(() => ({ open: false, items: [] as string[], selected: 0 }));
  private names: string[] = [];
  private readonly editable = new Compartment();
  private cancelSuggest: (() => void) | null = null;
  private cancelList: (() => void) | null = null;
  private listSeq = 0;
  private destroyed = false;

  constructor(
    private readonly host: LineHost,
    o: { placeholder: string; doc?: string },
  ) {
    this.view = new EditorView({
      state: EditorState.create({ doc: o.doc ?? "", extensions: this.extensions(o.placeholder) }),
    });
    void history.commands("", 2000).then((names) => {
      // Names submitted before the list came stay in front.
      if (!this.destroyed) this.names = [...this.names, ...names.filter((n) => !this.names.includes(n))];
    });
  }

  get text(): string {
    return this.view.state.doc.toString();
  }
  get commandNames(): readonly string[] {
    return this.names;
  }
  get suggestion(): string {
    return this.view.state.field(suggestionField);
  }

  setText(text: string): void {
    this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text }, selection: { anchor: text.length } });
  }

  // Text put in at the caret, in place of the selection, as if typed there.
  insert(text: string): void {
    this.view.dispatch({ ...this.view.state.replaceSelection(text), scrollIntoView: true, userEvent: "input.paste" });
  }

  // Editable only while the shell waits at its prompt.
  setEditable(on: boolean): void {
    this.view.dispatch({ effects: this.editable.reconfigure(EditorState.readOnly.of(!on)) });
  }

  focus(): void {
    this.view.focus();
  }

  destroy(): void {
    this.destroyed = true;
    this.cancelSuggest?.();
    this.cancelList?.();
    this.view.destroy();
  }

  private extensions(placeholder: string): Extension[] {
    return [
      this.editable.of(EditorState.readOnly.of(false)),
      EditorView.lineWrapping,
      undoHistory(),
      drawSelection({ cursorBlinkRate: 1100 }),
      EditorState.allowMultipleSelections.of(true),
      placeholderExt(placeholder),
      StreamLanguage.define(shell),
      syntaxHighlighting(shellColours),
      autocompletion({
        override: [shellCompletionSource({ commandNames: () => this.names, cwd: () => this.host.cwd(), historyOpen: () => this.list.getState().open })],
        defaultKeymap: false,
        icons: true,
      }),
      suggestionField,
      ghostDecorations,
      barTheme,
      keymap.of(this.bindings()),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        const text = u.state.doc.toString();
        this.host.onActive(text.length > 0);
        this.scheduleSuggest(text);
        if (this.list.getState().open) this.scheduleList();
      }),
      EditorView.domEventHandlers({
        copy: (e) => {
          if (!this.view.state.selection.main.empty) return false;
          const sel = this.host.terminalSelection();
          if (!sel || !e.clipboardData) return false;
          e.clipboardData.setData("text/plain", sel);
          e.preventDefault();
          return true;
        },
      }),
    ];
  }

  // The bar's keys, highest priority first; a binding that answers false passes the key on.
  private bindings(): KeyBinding[] {
    const listOpen = (view: EditorView) => completionStatus(view.state) === "active";
    const hist = () => this.list.getState();
    return [
      { key: "ArrowDown", run: (v) => listOpen(v) && moveCompletionSelection(true)(v) },
      { key: "ArrowUp", run: (v) => listOpen(v) && moveCompletionSelection(false)(v) },
      { key: "Escape", run: (v) => listOpen(v) && closeCompletion(v) },
      { key: "ArrowRight", run: acceptSuggestion },
      { key: "End", run: acceptSuggestion },
      { key: "Mod-f", run: acceptSuggestion },
      {
        key: "ArrowUp",
        run: (v) => {
          if (hist().open) return this.moveSelection(-1), true;
          if (v.state.doc.lineAt(v.state.selection.main.head).number !== 1) return false;
          void this.openList();
          return true;
        },
      },
      {
        key: "ArrowDown",
        run: () => {
          if (!hist().open) return false;
          this.moveSelection(1);
          return true;
        },
      },
      {
        key: "Enter",
        run: () => {
          if (!hist().open) return false;
          this.choose(hist().selected);
          return true;
        },
      },
      { key: "Escape", run: () => (hist().open ? (this.closeList(), true) : false) },
      {
        key: "Enter",
        run: () => {
          const text = this.text;
          if (text.trim() !== "") this.submit(text);
          return true;
        },
      },
      { key: "Shift-Enter", run: insertNewline },
      { key: "Tab", run: (v) => (listOpen(v) ? acceptCompletion(v) : startCompletion(v)) },
      {
        key: "Ctrl-c",
        run: () => {
          this.host.interrupt();
          this.setText("");
          return true;
        },
      },
      { key: "Escape", run: () => this.host.clearBlockSelection() },
      { key: "Mod-u", run: () => (this.host.toggleMode(), true) },
    ];
  }

  private submit(line: string): void {
    history.record(line);
    const first = line.trim().split(/\s+/)[0];
    if (first && !this.names.includes(first)) this.names = [first, ...this.names];
    this.host.submit(line);
    this.setText("");
  }

  private scheduleSuggest(text: string): void {
    this.cancelSuggest?.();
    this.cancelSuggest = null;
    if (!text) return;
    this.cancelSuggest = clock.after(SUGGEST_DELAY_MS, () => {
      this.cancelSuggest = null;
      if (this.text !== text) return;
      void history.suggest(text).then((s) => {
        if (s && !this.destroyed && this.text === text) this.view.dispatch({ effects: setSuggestion.of(s) });
      });
    });
  }

  // ---- history list

  async openList(): Promise<void> {
    const seq = ++this.listSeq;
    const items = await history.list(this.text, 200);
    if (seq !== this.listSeq || this.destroyed || items.length === 0) return;
    this.list.setState({ open: true, items, selected: 0 });
  }

  private scheduleList(): void {
    this.cancelList?.();
    this.cancelList = clock.after(LIST_DELAY_MS, () => {
      this.cancelList = null;
      const seq = ++this.listSeq;
      void history.list(this.text, 200).then((items) => {
        if (seq === this.listSeq && !this.destroyed && this.list.getState().open) this.list.setState({ items, selected: 0 });
      });
    });
  }

  moveSelection(by: 1 | -1): void {
    const { items, selected } = this.list.getState();
    const next = selected + by;
    if (next >= items.length) return this.closeList();
    this.list.setState({ selected: Math.max(0, next) });
  }

  select(i: number): void {
    this.list.setState({ selected: i });
  }

  choose(i: number): void {
    const item = this.list.getState().items[i];
    this.closeList();
    if (item !== undefined) this.setText(item);
    this.view.focus();
  }

  closeList(): void {
    this.listSeq++;
    this.cancelList?.();
    this.cancelList = null;
    this.list.setState({ open: false, items: [], selected: 0 });
  }
}
