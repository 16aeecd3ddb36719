// Completion: the server's items for the word or trigger character before the caret, in the
// server's order, with their documentation.
import { autocompletion, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { EditorState, type Extension, type Text, type Transaction } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

import { beforeUpdate } from "../editor";
import type { Attachment } from "./attachment";
import { hoverParts, renderHover } from "./hover";
import { toOffset, toPosition, type Range, type TextEdit } from "./protocol";

export function completion(att: Attachment): Extension {
  const source = new Source(att);
  att.own(beforeUpdate(att.view, (trs) => source.askEarly(trs)));
  return [
    EditorState.languageData.of(() => source.data),
    // The server answers in milliseconds: the list asks at once instead of after a typing pause.
    autocompletion({ activateOnTypingDelay: 0 }),
  ];
}

class Source {
  constructor(private readonly att: Attachment) {}

  // One source for the life of the attachment: the list keeps only results of sources it still sees.
  readonly data = [{ autocomplete: (ctx: CompletionContext) => this.complete(ctx) }];

  // What a completion at this position asks, or null when it asks nothing: explicit, after a
  // trigger character, or after a word.
  private completionQuery(doc: Text, pos: number, explicit: boolean) {
    const caps = this.att.client.capabilities.completionProvider;
    if (!caps) return null;
    const before = doc.sliceString(Math.max(0, pos - 1), pos);
    const line = doc.lineAt(pos);
    const word = /[\w$]+$/.exec(doc.sliceString(line.from, pos));
    const trigger = !!before && (caps.triggerCharacters ?? []).includes(before);
    if (!explicit && !trigger && !word) return null;
    return {
      word: word ? { from: pos - word[0].length, text: word[0] } : null,
      params: { textDocument: { uri: this.att.uri }, position: toPosition(doc, pos), context: trigger && !word ? { triggerKind: 2, triggerCharacter: before } : { triggerKind: 1 } },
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
    const answer = this.att.client.request<CompletionAnswer>("textDocument/completion", params);
    answer.then(() => this.asking--, () => this.asking--);
    return answer;
  }
  askEarly(trs: readonly Transaction[]): void {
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
        doc = (await this.att.client.request<CompletionItem>("completionItem/resolve", item))?.documentation;
      } catch {
        return null;
      }
    }
    if (!doc) return null;
    const parts = hoverParts(typeof doc === "string" ? { kind: "plaintext", value: doc } : doc, this.att.languageId);
    return parts.length ? renderHover(parts).dom : null;
  }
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
