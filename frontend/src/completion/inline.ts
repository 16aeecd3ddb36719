// Inline AI completion in an editor view: when to ask, the ghost text, and taking it. The model
// call itself comes in through `InlineDeps`, so the timing runs under tests on a fake clock.
import { indentUnit } from "@codemirror/language";
import { Annotation, EditorState, Prec, StateEffect, StateField, type Extension, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, keymap, type DecorationSet, type ViewUpdate } from "@codemirror/view";

import { clock } from "../lib/clock";
import { PREFIX_WINDOW, SUFFIX_WINDOW, cacheKey, caretAllows, cleanAnswer, type CaretContext } from "./prompt";

export const TYPING_DELAY_MS = 350;
export const AFTER_ACCEPT_DELAY_MS = 80;
const CACHE_SIZE = 32;

export interface InlineSettings {
  enabled: boolean;
  manual: boolean;
  // The provider has what it needs (a key, or a base address).
  usable: boolean;
}

export interface InlineDeps {
  settings(): InlineSettings;
  path(): string;
  language(): string;
  // Files whose text never leaves on its own (secrets): only a request the person asks for.
  private(): boolean;
  // The model's raw answer.
  request(c: CaretContext, signal: AbortSignal): Promise<string>;
}

// An insertion that took a proposal.
export const aiCompletion = Annotation.define<boolean>();

interface Ghost {
  pos: number;
  text: string;
}

const setGhost = StateEffect.define<Ghost | null>();

// Typing what the ghost shows consumes it; any other change or caret move clears it.
function nextGhost(g: Ghost | null, tr: Transaction): Ghost | null {
  for (const e of tr.effects) if (e.is(setGhost)) return e.value;
  if (!g) return null;
  if (tr.docChanged) {
    let typed: string | null = null;
    let ok = true;
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      if (typed !== null || fromA !== g.pos || toA !== g.pos) ok = false;
      else typed = inserted.toString();
    });
    if (!ok || !typed || !g.text.startsWith(typed)) return null;
    const rest = g.text.slice((typed as string).length);
    const pos = g.pos + (typed as string).length;
    return rest && tr.newSelection.main.empty && tr.newSelection.main.head === pos ? { pos, text: rest } : null;
  }
  if (tr.selection && (!tr.newSelection.main.empty || tr.newSelection.main.head !== g.pos)) return null;
  return g;
}

const ghostField = StateField.define<Ghost | null>({ create: () => null, update: nextGhost });

export const ghostOf = (s: EditorState) => s.field(ghostField, false) ?? null;

class InlineGhost extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(o: InlineGhost) {
    return o.text === this.text;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-ai-ghost";
    span.textContent = this.text;
    return span;
  }
  ignoreEvent() {
    return true;
  }
}

// The lines after the first of a proposal, with the rest of the caret's line after the last one.
class BlockGhost extends WidgetType {
  constructor(
    readonly lines: string[],
    readonly tail: string,
  ) {
    super();
  }
  eq(o: BlockGhost) {
    return o.tail === this.tail && o.lines.join("\n") === this.lines.join("\n");
  }
  toDOM() {
    const box = document.createElement("div");
    box.className = "cm-ai-ghost-block";
    this.lines.forEach((l, i) => {
      const row = document.createElement("div");
      const ghost = document.createElement("span");
      ghost.className = "cm-ai-ghost";
      ghost.textContent = l || (i === this.lines.length - 1 && this.tail ? "" : "\u200b");
      row.appendChild(ghost);
      if (i === this.lines.length - 1 && this.tail) row.appendChild(document.createTextNode(this.tail));
      box.appendChild(row);
    });
    return box;
  }
  ignoreEvent() {
    return true;
  }
}

const ghostDecorations = EditorView.decorations.compute([ghostField], (state): DecorationSet => {
  const g = state.field(ghostField);
  if (!g || g.pos > state.doc.length) return Decoration.none;
  const [first = "", ...rest] = g.text.split("\n");
  const line = state.doc.lineAt(g.pos);
  const ranges = [];
  if (first) ranges.push(Decoration.widget({ widget: new InlineGhost(first), side: 1 }).range(g.pos));
  if (rest.length > 0) {
    const tail = state.sliceDoc(g.pos, line.to);
    if (tail) ranges.push(Decoration.replace({}).range(g.pos, line.to));
    ranges.push(Decoration.widget({ widget: new BlockGhost(rest, tail), side: 1, block: true }).range(line.to));
  }
  return Decoration.set(ranges, true);
});

function insertGhostPart(view: EditorView, part: string): boolean {
  const g = ghostOf(view.state);
  if (!g || !part) return false;
  const rest = g.text.slice(part.length);
  view.dispatch({
    changes: { from: g.pos, insert: part },
    selection: { anchor: g.pos + part.length },
    effects: setGhost.of(rest ? { pos: g.pos + part.length, text: rest } : null),
    annotations: aiCompletion.of(true),
    userEvent: "input.complete",
  });
  return true;
}

// Tab: the whole proposal.
export const acceptGhost = (view: EditorView): boolean => insertGhostPart(view, ghostOf(view.state)?.text ?? "");

// Mod+ArrowRight: the next word, else the next run of characters that are neither word characters
// nor white space (".", "(" and their like, never the word after them), else the white space.
export function nextPiece(text: string): string {
  return /^\s*[\p{L}\p{N}_$]+/u.exec(text)?.[0] ?? /^\s*[^\s\p{L}\p{N}_$]+/u.exec(text)?.[0] ?? text;
}
const acceptWord = (view: EditorView): boolean => insertGhostPart(view, nextPiece(ghostOf(view.state)?.text ?? ""));

function dismissGhost(view: EditorView): boolean {
  if (!ghostOf(view.state)) return false;
  view.dispatch({ effects: setGhost.of(null) });
  return true;
}

// The least recently used answer goes first.
class AnswerCache {
  private readonly map = new Map<string, string>();
  get(key: string): string | undefined {
    const v = this.map.get(key);
    if (v !== undefined) {
      this.map.delete(key);
      this.map.set(key, v);
    }
    return v;
  }
  set(key: string, v: string): void {
    this.map.delete(key);
    this.map.set(key, v);
    if (this.map.size > CACHE_SIZE) this.map.delete(this.map.keys().next().value as string);
  }
}

export class InlineCompleter {
  private cancelTimer: (() => void) | null = null;
  private inflight: { key: string; ctl: AbortController } | null = null;
  private readonly cache = new AnswerCache();

  constructor(
    private readonly view: EditorView,
    private readonly deps: InlineDeps,
  ) {}

  update(u: ViewUpdate): void {
    const trs = u.transactions;
    if (trs.some((t) => t.isUserEvent("delete") || t.isUserEvent("undo") || t.isUserEvent("redo"))) return this.stop();
    if (trs.some((t) => t.annotation(aiCompletion))) return this.schedule(AFTER_ACCEPT_DELAY_MS);
    if (u.docChanged && trs.some((t) => t.isUserEvent("input"))) return this.schedule(TYPING_DELAY_MS);
    if (u.selectionSet && !u.docChanged) this.stop();
  }

  // The person asked: at once, wherever the caret stands.
  trigger(): void {
    this.clearTimer();
    this.run(true);
  }

  stop(): void {
    this.clearTimer();
    this.inflight?.ctl.abort();
    this.inflight = null;
  }

  private clearTimer(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
  }

  private schedule(ms: number): void {
    this.clearTimer();
    if (this.deps.settings().manual) return;
    this.cancelTimer = clock.after(ms, () => {
      this.cancelTimer = null;
      this.run(false);
    });
  }

  private run(manual: boolean): void {
    const s = this.deps.settings();
    if (!s.enabled || !s.usable) return;
    const state = this.view.state;
    const sel = state.selection.main;
    if (!sel.empty) return;
    const doc = state.doc.toString();
    const pos = sel.head;
    if (!manual && (this.deps.private() || !caretAllows(doc, pos))) return;
    const c: CaretContext = {
      prefix: doc.slice(Math.max(0, pos - PREFIX_WINDOW), pos),
      suffix: doc.slice(pos, pos + SUFFIX_WINDOW),
      language: this.deps.language(),
      path: this.deps.path(),
      indentUnit: state.facet(indentUnit),
    };
    const key = cacheKey(c);
    const hit = this.cache.get(key);
    if (hit !== undefined) return this.show(pos, hit);
    if (this.inflight?.key === key) return;
    this.inflight?.ctl.abort();
    const ctl = new AbortController();
    this.inflight = { key, ctl };
    this.deps.request(c, ctl.signal).then(
      (raw) => {
        if (ctl.signal.aborted) return;
        this.inflight = null;
        const text = cleanAnswer(raw, c);
        if (text) this.cache.set(key, text);
        const head = this.view.state.selection.main;
        this.show(pos, head.empty && head.head === pos ? text : "");
      },
      () => {
        if (this.inflight?.ctl === ctl) this.inflight = null;
      },
    );
  }

  private show(pos: number, text: string): void {
    this.view.dispatch({ effects: setGhost.of(text ? { pos, text } : null) });
  }

  destroy(): void {
    this.stop();
  }
}

const ghostTheme = EditorView.baseTheme({
  ".cm-ai-ghost": { opacity: "0.45", fontStyle: "italic", pointerEvents: "none" },
  ".cm-ai-ghost-block": { pointerEvents: "none" },
});

// The extension for one editor; `completer(view)` finds its scheduler for the manual trigger.
export function inlineCompletion(deps: InlineDeps): Extension {
  const plugin = ViewPlugin.define((view) => new InlineCompleter(view, deps));
  return [
    ghostField,
    ghostDecorations,
    ghostTheme,
    plugin,
    Prec.high(
      keymap.of([
        { key: "Mod-ArrowRight", run: acceptWord },
        { key: "Escape", run: dismissGhost },
      ]),
    ),
    completerPlugin.init(() => plugin),
  ];
}

const completerPlugin = StateField.define<ViewPlugin<InlineCompleter> | null>({ create: () => null, update: (v) => v });

export function completerOf(view: EditorView): InlineCompleter | null {
  const p = view.state.field(completerPlugin, false);
  return p ? view.plugin(p) : null;
}
