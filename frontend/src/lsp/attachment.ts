// One editor's document in one language-server session: the document's synchronisation with its
// versions, shared by every editor of the file. The features (features.ts) build on it.
import type { Text, Transaction } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

import { beforeUpdate } from "../editor";
import type { LspClient } from "./client";
import { toPosition, type Range } from "./protocol";
import type { Session } from "./sessions";

// The attached documents by URI, so that a rename reaches the other open editors too.
const byUri = new Map<string, Set<Attachment>>();

// The editors attached to a document, first attached first.
export function attachedTo(uri: string): Attachment[] {
  return [...(byUri.get(uri) ?? [])];
}

// The server holds one document per URI, however many editors show the file: one didOpen, one
// version count, and the text of the editor that changed it last (its owner).
class SharedDoc {
  version = 0;
  readonly editors = new Set<Attachment>();
  constructor(public owner: Attachment) {}
}
const docsOf = new WeakMap<LspClient, Map<string, SharedDoc>>();

export class Attachment {
  private doc: SharedDoc | null = null;
  private readonly offs: (() => void)[] = [];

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

  // After initialisation: opens the document, or joins it when another editor has it open.
  open(): void {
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
    // Each dispatch before the view computes its new state: the change leaves ahead of the parse of
    // the new text and of the other extensions' upkeep, and the features' hooks after it.
    this.offs.push(beforeUpdate(this.view, (trs) => trs.forEach((tr) => this.changed(tr))));
    let set = byUri.get(this.uri);
    if (!set) byUri.set(this.uri, (set = new Set()));
    set.add(this);
  }

  // Undone when the attachment ends.
  own(off: () => void): void {
    this.offs.push(off);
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

  // Whether this editor shows the text the server holds, so that the server's positions fit it.
  holdsServerText(): boolean {
    const owner = this.doc?.owner;
    return !!owner && (owner === this || this.view.state.doc.eq(owner.view.state.doc));
  }

  // The parameters of a question about a position of this document.
  at(pos: number) {
    return { textDocument: { uri: this.uri }, position: toPosition(this.view.state.doc, pos) };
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

  didSave(): void {
    this.client.notify("textDocument/didSave", { textDocument: { uri: this.uri } });
  }
}
