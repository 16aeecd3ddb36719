// The protocol client and the editor features over an in-page server and a real CodeMirror view:
// versions and incremental changes, diagnostics, time limits, hover text, locations, rename across
// files and late format answers.
import { autocompletion, completionStatus, currentCompletions, startCompletion } from "@codemirror/autocomplete";
import { forEachDiagnostic } from "@codemirror/lint";
import { EditorState, StateField, type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dispatchFirst } from "../../src/editor";
import { manualClock, setClock } from "../../src/lib/clock";
import { LspClient } from "../../src/lsp/client";
import { Attachment } from "../../src/lsp/attachment";
import { languageFeatures } from "../../src/lsp/features";
import { format } from "../../src/lsp/formatting";
import { highlights } from "../../src/lsp/highlights";
import { hoverParts, renderHover } from "../../src/lsp/hover";
import { goToDefinition, setOpenFileHandler } from "../../src/lsp/locations";
import { rename } from "../../src/lsp/rename";
import { SessionManager, useLsp, type Session } from "../../src/lsp/sessions";
import { pathToUri, uriToPath } from "../../src/lsp/uri";
import { useSpaces } from "../../src/spaces/spaces";
import { useDialog } from "../../src/ui/dialog";
import { useToasts } from "../../src/ui/toasts";
import { resetWorkbenchForTests } from "../../src/workbench/store";
import { installMemoryBridge } from "../memory-bridge";
import "../editor/dom";
import { fakeEnv, settle, type FakeServer } from "./fake-server";

const CAPS = { documentHighlightProvider: true, hoverProvider: true, definitionProvider: true, renameProvider: true, documentFormattingProvider: true, completionProvider: {} };

let views: EditorView[] = [];
beforeEach(() => useLsp.setState({ detected: {}, sessions: {}, failed: {}, generations: {} }));
afterEach(() => {
  views.forEach((v) => v.destroy());
  views = [];
  setClock(null);
});

// A view of the text with the document attached to a fresh session.
async function attached(text: string, path = "/p/a.cpp", extra: Extension[] = [], features = languageFeatures): Promise<{ att: Attachment; view: EditorView; server: FakeServer; session: Session }> {
  const { env, servers } = fakeEnv(CAPS);
  const got = await new SessionManager(env).acquire(path, "cpp");
  await got!.session.client.whenReady();
  const view = new EditorView({ state: EditorState.create({ doc: text }), parent: document.body, dispatchTransactions: dispatchFirst });
  views.push(view);
  const att = new Attachment(got!.session, got!.uri, view, "cpp", got!.release);
  view.dispatch({ effects: [] });
  att.open();
  const ext = features(att);
  view.setState(EditorState.create({ doc: text, extensions: [ext, ...extra] }));
  return { att, view, server: servers[0], session: got!.session };
}

describe("document synchronisation", () => {
  it("opens at version 0 and numbers each change; a multi-range change goes from the end backwards against the old text", async () => {
    const { view, server } = await attached("int a;\nint b;\n");
    expect(server.last("textDocument/didOpen")?.params).toEqual({
      textDocument: { uri: "file:///p/a.cpp", languageId: "cpp", version: 0, text: "int a;\nint b;\n" },
    });
    view.dispatch({ changes: { from: 0, insert: "x" } });
    view.dispatch({ changes: { from: 1, insert: "y" } });
    view.dispatch({ changes: [{ from: 0, to: 2, insert: "" }, { from: 14, insert: "c" }] });
    const changes = server.received.filter((m) => m.method === "textDocument/didChange");
    expect(changes.map((m) => m.params.textDocument.version)).toEqual([1, 2, 3]);
    expect(changes[2].params.contentChanges).toEqual([
      { range: { start: { line: 1, character: 5 }, end: { line: 1, character: 5 } }, text: "c" },
      { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 2 } }, text: "" },
    ]);
    expect(view.state.doc.toString()).toBe("int a;\nint bc;\n");
  });
  it("two editors of one file share one document: one open, one version count, the text of the editor that changed it last", async () => {
    const { env, servers } = fakeEnv(CAPS);
    const mgr = new SessionManager(env);
    const editor = async () => {
      const got = (await mgr.acquire("/p/a.cpp", "cpp"))!;
      await got.session.client.whenReady();
      const view = new EditorView({ state: EditorState.create({ doc: "int a;\n" }), parent: document.body, dispatchTransactions: dispatchFirst });
      views.push(view);
      const att = new Attachment(got.session, got.uri, view, "cpp", got.release);
      att.open();
      view.setState(EditorState.create({ doc: "int a;\n", extensions: languageFeatures(att) }));
      return { att, view };
    };
    const one = await editor();
    const two = await editor();
    const server = servers[0];
    const sync = () => server.received.filter((m) => m.method?.startsWith("textDocument/did")).map((m) => [m.method, m.params.textDocument.version ?? null, m.params.contentChanges ?? null]);
    const at0 = { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } };

    one.view.dispatch({ changes: { from: 0, insert: "x" } });
    two.view.dispatch({ changes: { from: 0, insert: "y" } });
    two.view.dispatch({ changes: { from: 0, insert: "z" } });
    server.notify("textDocument/publishDiagnostics", { uri: "file:///p/a.cpp", diagnostics: [{ range: { start: at0.start, end: { line: 0, character: 2 } }, message: "bad", severity: 1 }] });
    const marks = (v: EditorView) => {
      const got: string[] = [];
      forEachDiagnostic(v.state, (d) => got.push(d.message));
      return got;
    };
    // The markers' positions are of the text the server holds.
    expect(marks(two.view)).toEqual(["bad"]);
    expect(marks(one.view)).toEqual([]);
    two.att.detach();
    one.att.detach();
    expect(sync()).toEqual([
      ["textDocument/didOpen", 0, null],
      ["textDocument/didChange", 1, [{ range: at0, text: "x" }]],
      ["textDocument/didChange", 2, [{ text: "yint a;\n" }]],
      ["textDocument/didChange", 3, [{ range: at0, text: "z" }]],
      // The editor left takes over with its own text, and the file closes with the last one.
      ["textDocument/didChange", 4, [{ text: "xint a;\n" }]],
      ["textDocument/didClose", null, null],
    ]);
  });
});

describe("the features", () => {
  it("each is an extension of its own over the attachment: with highlights alone, typing sends the change and asks no completion, and diagnostics show nothing", async () => {
    const { view, server } = await attached("int a;\n", "/p/a.cpp", [], highlights);
    server.notify("textDocument/publishDiagnostics", { uri: "file:///p/a.cpp", diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 3 } }, message: "bad", severity: 1 }] });
    view.dispatch({ changes: { from: 5, insert: "b" }, selection: { anchor: 6 }, userEvent: "input.type" });
    await settle();
    expect(server.methods().filter((m) => m?.startsWith("textDocument/"))).toEqual(["textDocument/didOpen", "textDocument/didChange"]);
    let marks = 0;
    forEachDiagnostic(view.state, () => marks++);
    expect(marks).toBe(0);
  });
});

describe("diagnostics", () => {
  it("become editor diagnostics by severity, without ranges outside the document or for other files", async () => {
    const { view, server } = await attached("one\ntwo\n");
    const r = (l: number, a: number, b: number) => ({ start: { line: l, character: a }, end: { line: l, character: b } });
    server.notify("textDocument/publishDiagnostics", {
      uri: "file:///p/a.cpp",
      diagnostics: [
        { range: r(1, 0, 3), message: "hint", severity: 4 },
        { range: r(0, 0, 3), message: "bad", severity: 1 },
        { range: r(1, 0, 1), message: "meh", severity: 2 },
        { range: r(7, 0, 1), message: "outside", severity: 1 },
      ],
    });
    server.notify("textDocument/publishDiagnostics", { uri: "file:///p/other.cpp", diagnostics: [{ range: r(0, 0, 1), message: "not ours", severity: 1 }] });
    const got: string[] = [];
    forEachDiagnostic(view.state, (d, from, to) => got.push(`${from}-${to} ${d.severity} ${d.message}`));
    expect(got.sort()).toEqual(["0-3 error bad", "4-5 warning meh", "4-7 info hint"]);
  });
});

describe("completion", () => {
  it("keeps the items that start with the typed word, exact prefixes of the sort text first", async () => {
    const { view, server } = await attached("int main() { s.wi }", "/p/a.cpp", [autocompletion({ activateOnTyping: false })]);
    server.answers["textDocument/completion"] = () => ({
      items: [
        { label: " Width", sortText: "b" },
        { label: " width", sortText: "wid" },
        { label: " height", sortText: "a" },
      ],
    });
    view.dispatch({ selection: { anchor: 17 } });
    startCompletion(view);
    for (let i = 0; i < 50 && completionStatus(view.state) !== "active"; i++) await settle();
    expect(currentCompletions(view.state).map((c) => c.label)).toEqual(["width", "Width"]);
    expect(server.last("textDocument/completion")?.params).toMatchObject({ position: { line: 0, character: 17 }, context: { triggerKind: 1 } });
  });
  it("typing asks in the same task as the change it sent and the list shows that answer; quick keys wait for the question on its way", async () => {
    const { view, server } = await attached("int main() { s. }");
    server.answers["textDocument/completion"] = () => ({ items: [{ label: "width" }, { label: "height" }] });
    const asked = () => server.methods().filter((m) => m === "textDocument/completion").length;
    const key = (ch: string) => {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: "input.type" });
    };
    view.dispatch({ selection: { anchor: 15 } });
    key("w");
    expect(server.methods().slice(-2)).toEqual(["textDocument/didChange", "textDocument/completion"]);
    for (let i = 0; i < 50 && completionStatus(view.state) !== "active"; i++) await settle();
    expect(currentCompletions(view.state).map((c) => c.label)).toEqual(["width"]);
    expect(asked()).toBe(1);

    // Four more keys in one go: one early question, then the list's own for the final text.
    for (const ch of "idth") key(ch);
    for (let i = 0; i < 50 && (completionStatus(view.state) !== "active" || asked() < 3); i++) await settle();
    expect(asked()).toBe(3);
    expect(server.last("textDocument/completion")?.params.position).toEqual({ line: 0, character: 20 });
  });
  it("the change and the question leave before the new state's fields, plugins and listeners see the key", async () => {
    const sent: { server: FakeServer | null } = { server: null };
    const seen: string[][] = [];
    const look = (changed: boolean) => {
      if (changed && sent.server) seen.push(sent.server.methods().slice(-2));
    };
    const probes = [
      StateField.define<null>({ create: () => null, update: (_v, tr) => (look(tr.docChanged), null) }),
      ViewPlugin.define(() => ({ update: (u: ViewUpdate) => look(u.docChanged) })),
      EditorView.updateListener.of((u) => look(u.docChanged)),
    ];
    const { view, server } = await attached("int main() { s. }", "/p/a.cpp", probes);
    sent.server = server;
    server.answers["textDocument/completion"] = () => ({ items: [{ label: "width" }] });
    view.dispatch({ changes: { from: 15, insert: "w" }, selection: { anchor: 16 }, userEvent: "input.type" });
    expect(seen).toEqual(Array(3).fill(["textDocument/didChange", "textDocument/completion"]));
  });
});

describe("document highlights", () => {
  it("are asked 100 ms after the caret moved, marked by kind, and dropped when an edit came first", async () => {
    const { view, server } = await attached("int a = a;\n");
    const clock = manualClock();
    setClock(clock);
    const r = (a: number) => ({ start: { line: 0, character: a }, end: { line: 0, character: a + 1 } });
    server.answers["textDocument/documentHighlight"] = () => [{ range: r(4), kind: 3 }, { range: r(8), kind: 2 }];
    const asked = () => server.received.filter((m) => m.method === "textDocument/documentHighlight").length;
    view.dispatch({ selection: { anchor: 4 } });
    clock.advance(99);
    expect(asked()).toBe(0);
    clock.advance(1);
    await settle();
    expect([...view.dom.querySelectorAll(".lsp-hl-write, .lsp-hl-read")].map((e) => e.className)).toEqual(["lsp-hl-write", "lsp-hl-read"]);

    view.dispatch({ selection: { anchor: 8 } });
    clock.advance(100);
    view.dispatch({ changes: { from: 0, insert: " " } });
    await settle();
    expect(asked()).toBe(2);
    expect(view.dom.querySelectorAll(".lsp-hl-write, .lsp-hl-read")).toHaveLength(0);
  });
});

describe("the message layer", () => {
  it("a request without an answer times out; an error answer fails with its message or the generic text", async () => {
    const clock = manualClock();
    setClock(clock);
    const sent: { id: number }[] = [];
    let deliver: (t: string) => void = () => {};
    const client = new LspClient({ send: (t) => void sent.push(JSON.parse(t)), subscribe: (fn) => (deliver = fn) });
    const slow = client.request("textDocument/hover", {});
    clock.advance(10_000);
    await expect(slow).rejects.toThrow("Request textDocument/hover timed out");

    const bad = client.request("a", {});
    const plain = client.request("b", {});
    deliver(JSON.stringify({ jsonrpc: "2.0", id: sent[1].id, error: { code: 1, message: "no such symbol" } }));
    deliver(JSON.stringify({ jsonrpc: "2.0", id: sent[2].id, error: { code: 1 } }));
    await expect(bad).rejects.toThrow("no such symbol");
    await expect(plain).rejects.toThrow("JSON-RPC error");
    expect(sent.map((m) => m.id)).toEqual([0, 1, 2]);

    const open = client.request("c", {});
    client.close();
    await expect(open).rejects.toThrow("Client closed");
  });

  it("initialize waits 30 s", async () => {
    const clock = manualClock();
    setClock(clock);
    const client = new LspClient({ send: () => {}, subscribe: () => {} });
    const init = client.initialize({ rootUri: "file:///p", workspaceFolders: [], processId: 1 });
    let failed = false;
    init.catch(() => (failed = true));
    clock.advance(29_999);
    await settle();
    expect(failed).toBe(false);
    clock.advance(1);
    await expect(init).rejects.toThrow("Request initialize timed out");
  });
});

describe("hover", () => {
  it("renders markdown without the server's raw HTML and shows plain text as text", () => {
    const parts = hoverParts(
      [{ kind: "markdown", value: "**int** size() <img src=x onerror=alert(1)><script>alert(2)</script>" } as never, "a <b>plain</b> part"],
      "cpp",
    );
    expect(parts).toEqual([
      { markdown: true, text: "**int** size() <img src=x onerror=alert(1)><script>alert(2)</script>" },
      { markdown: true, text: "a <b>plain</b> part" },
    ]);
    const { dom } = renderHover([parts[0], { markdown: false, text: "a <b>plain</b> part" }]);
    expect(dom.querySelector("img, script, b")).toBeNull();
    expect(dom.querySelector("strong")?.textContent).toBe("int");
    expect(dom.querySelector(".lsp-hover-plain")?.textContent).toBe("a <b>plain</b> part");
    expect(dom.querySelectorAll(".lsp-hover-gap")).toHaveLength(1);
  });

  it("a marked string with a language is a code block of that language", () => {
    expect(hoverParts({ language: "", value: "int x" } as never, "cpp")).toEqual([{ markdown: true, text: "```cpp\nint x\n```" }]);
  });
});

describe("locations", () => {
  it("three definitions, two on one line, list as Definitions (2) sorted by label; one elsewhere opens its file", async () => {
    const { att, view, server } = await attached("int a;\n");
    const loc = (path: string, line: number) => ({ uri: pathToUri(path), range: { start: { line, character: 0 }, end: { line, character: 1 } } });
    server.answers["textDocument/definition"] = () => [loc("/p/src/z.cpp", 4), loc("/p/a.cpp", 0), { targetUri: pathToUri("/p/src/z.cpp"), targetRange: loc("/p/src/z.cpp", 4).range }];
    await goToDefinition(att, "textDocument/definition");
    await settle();
    expect(view.dom.querySelector(".lsp-list-title")?.textContent).toBe("Definitions (2)");
    expect([...view.dom.querySelectorAll(".lsp-list-item")].map((e) => e.textContent)).toEqual(["a.cpp:1", "src/z.cpp:5"]);

    const opened: [string, number][] = [];
    setOpenFileHandler((p, l) => opened.push([p, l]));
    server.answers["textDocument/definition"] = () => loc("/p/b c.cpp", 9);
    await goToDefinition(att, "textDocument/definition");
    expect(opened).toEqual([["/p/b c.cpp", 10]]);
    setOpenFileHandler(null);
  });
});

describe("rename", () => {
  const e = (line: number, a: number) => ({ range: { start: { line, character: a }, end: { line, character: a + 5 } }, newText: "total" });
  let disk: Record<string, string>;
  beforeEach(() => {
    disk = { "/p/b.cpp": "int use() {\r\n  return count + count;\r\n}\r\n", "/home/u/.bashrc": "count=1\n" };
    installMemoryBridge()
      .on("fs_canonicalize", (c) => c.args?.path)
      .on("fs_read_file", (c) => ({ kind: "text", content: disk[c.args?.path as string], size: 1, mtime: 1 }))
      .on("fs_write_file", (c) => ((disk[c.args?.path as string] = c.args?.content as string), 2));
    useToasts.setState({ toasts: [] });
    resetWorkbenchForTests();
    useSpaces.setState({ spaces: [{ id: "default", name: "P", root: "/p", env: { kind: "local" }, createdAt: 0, updatedAt: 0 }], activeId: "default" });
    useDialog.setState({ dialog: null });
  });
  const answering = (server: FakeServer, uris: string[]) =>
    (server.answers["textDocument/rename"] = (p) => {
      expect(p.newName).toBe("total");
      return { documentChanges: uris.map((uri, i) => ({ textDocument: { uri, version: i === 0 ? 0 : null }, edits: i === 0 ? [e(0, 4)] : [e(1, 9), e(1, 17)] })) };
    });

  it("lists the files that are not open and writes them once the person agrees; this document's edits go into its editor", async () => {
    const { att, view, server } = await attached("int count = 0;\n");
    answering(server, ["file:///p/a.cpp", "file:///p/b.cpp"]);
    const done = rename(att, 5, "total");
    const dialog = await vi.waitFor(() => useDialog.getState().dialog ?? Promise.reject(new Error("no dialog")));
    expect(dialog.spec).toMatchObject({ title: "Rename in files that are not open", message: "Renaming to total also changes a file that is not open:", items: ["/p/b.cpp"], confirm: "Rename" });
    expect(disk["/p/b.cpp"]).toContain("count + count");
    expect(view.state.doc.toString()).toBe("int count = 0;\n");
    dialog.resolve(true);
    await done;
    expect(view.state.doc.toString()).toBe("int total = 0;\n");
    expect(disk["/p/b.cpp"]).toBe("int use() {\r\n  return total + total;\r\n}\r\n");
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(["Renamed to total in 2 files"]);
  });

  it("cancelled, it changes nothing", async () => {
    const { att, view, server } = await attached("int count = 0;\n");
    answering(server, ["file:///p/a.cpp", "file:///p/b.cpp"]);
    const done = rename(att, 5, "total");
    (await vi.waitFor(() => useDialog.getState().dialog ?? Promise.reject(new Error("no dialog")))).resolve(false);
    await done;
    expect(view.state.doc.toString()).toBe("int count = 0;\n");
    expect(disk["/p/b.cpp"]).toContain("count + count");
  });

  it("an edit of a file outside the space refuses the whole rename", async () => {
    const { att, view, server } = await attached("int count = 0;\n");
    answering(server, ["file:///p/a.cpp", "file:///home/u/.bashrc"]);
    await rename(att, 5, "total");
    expect(useDialog.getState().dialog).toBeNull();
    expect(view.state.doc.toString()).toBe("int count = 0;\n");
    expect(disk["/home/u/.bashrc"]).toBe("count=1\n");
    expect(useToasts.getState().toasts.map((t) => [t.text, t.description])).toEqual([["Rename refused: it would change files outside this space", "/home/u/.bashrc"]]);
  });
});

describe("formatting", () => {
  it("applies the edits, unless the text changed while the server was answering", async () => {
    const { att, view, server } = await attached("int  a;\n");
    const edit = [{ range: { start: { line: 0, character: 3 }, end: { line: 0, character: 5 } }, newText: " " }];
    server.answers["textDocument/formatting"] = (p) => {
      expect(p.options).toEqual({ tabSize: 4, insertSpaces: true });
      return edit;
    };
    expect(await format(att)).toBe("done");
    expect(view.state.doc.toString()).toBe("int a;\n");

    view.dispatch({ changes: { from: 0, insert: "  " } });
    server.answers["textDocument/formatting"] = () => {
      queueMicrotask(() => view.dispatch({ changes: { from: view.state.doc.length, insert: "//" } }));
      return [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 2 } }, newText: "" }];
    };
    await format(att);
    expect(view.state.doc.toString()).toBe("  int a;\n//");
  });
});

describe("file URIs", () => {
  it.each([
    ["/src/a b.ts", "file:///src/a%20b.ts"],
    ["C:/src/a b.ts", "file:///C:/src/a%20b.ts"],
    ["/p/c++/x#1.cpp", "file:///p/c++/x%231.cpp"],
  ])("%s", (path, uri) => {
    expect(pathToUri(path)).toBe(uri);
    expect(uriToPath(uri)).toBe(path);
  });
  it("only a file URI gives a path", () => expect(uriToPath("untitled:1")).toBeNull());
});
