// The one CodeMirror set-up: the base extensions every editor surface shares (editor tabs, diff
// views, the markdown editor), and the reconfigurable parts (language, palette, vim, wrapping,
// indent unit, read-only) behind compartments.
import { acceptCompletion, autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, startCompletion } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, indentUnit } from "@codemirror/language";
import { lintGutter, lintKeymap } from "@codemirror/lint";
import { gotoLine, highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";

import { paletteExtension, paletteFor } from "./palettes";
import { DEFAULT_INDENT, indentText, type IndentUnit } from "./text";

export interface SurfaceOptions {
  palette: string;
  wrap: boolean;
  vim: boolean;
  indent?: IndentUnit;
  readOnly?: boolean;
  language?: Extension | null;
}

// Tab after the completion list: the inline AI suggestion, which the completion feature installs.
let inlineAccept: (view: EditorView) => boolean = () => false;
export function setInlineAccept(fn: ((view: EditorView) => boolean) | null): void {
  inlineAccept = fn ?? (() => false);
}

const tabKeys = Prec.high(
  keymap.of([
    { key: "Tab", run: (v) => acceptCompletion(v) || inlineAccept(v) || indentMore(v), shift: indentLess },
    { key: "Ctrl-g", run: gotoLine, preventDefault: true },
  ]),
);

let vimExtension: Extension | null = null;
// The vim key map loads once, with the first editor that asks for it.
export async function loadVim(): Promise<Extension> {
  const ext: Extension = vimExtension ?? (await import("./vim").then((m) => m.vimMode()));
  vimExtension = ext;
  return ext;
}

export function baseExtensions(): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    lintGutter(),
    tabKeys,
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap, ...lintKeymap]),
  ];
}

// The parts of one editor surface that change while it lives.
export class Surface {
  private readonly vim = new Compartment();
  private readonly language = new Compartment();
  private readonly palette = new Compartment();
  private readonly wrap = new Compartment();
  private readonly indent = new Compartment();
  private readonly readOnly = new Compartment();

  // The extensions of a new state; vim comes first so that its keys win.
  extensions(o: SurfaceOptions, extra: Extension[] = []): Extension[] {
    return [
      this.vim.of(o.vim && vimExtension ? vimExtension : []),
      ...baseExtensions(),
      this.language.of(o.language ?? []),
      this.palette.of(paletteExtension(paletteFor(o.palette))),
      this.wrap.of(o.wrap ? EditorView.lineWrapping : []),
      this.indent.of(indentUnit.of(indentText(o.indent ?? DEFAULT_INDENT))),
      this.readOnly.of(EditorState.readOnly.of(!!o.readOnly)),
      ...extra,
    ];
  }

  setLanguage(view: EditorView, language: Extension | null): void {
    view.dispatch({ effects: this.language.reconfigure(language ?? []) });
  }
  setPalette(view: EditorView, id: string): void {
    view.dispatch({ effects: this.palette.reconfigure(paletteExtension(paletteFor(id))) });
  }
  setWrap(view: EditorView, wrap: boolean): void {
    view.dispatch({ effects: this.wrap.reconfigure(wrap ? EditorView.lineWrapping : []) });
  }
  setIndent(view: EditorView, unit: IndentUnit): void {
    view.dispatch({ effects: this.indent.reconfigure(indentUnit.of(indentText(unit))) });
  }
  async setVim(view: EditorView, on: boolean): Promise<void> {
    const ext = on ? await loadVim() : [];
    view.dispatch({ effects: this.vim.reconfigure(ext) });
  }
}

// Opens the completion list with the focus in the editor.
export function openCompletion(view: EditorView): void {
  view.focus();
  startCompletion(view);
}
