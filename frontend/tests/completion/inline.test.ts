// Inline completion in a real editor view on the fake clock: when it asks, what it shows, what
// Tab takes, and what cancels a request.
import { EditorState } from "@codemirror/state";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { acceptGhost, completerOf, ghostOf, inlineCompletion, type InlineSettings } from "../../src/completion/inline";
import type { CaretContext } from "../../src/completion/prompt";
import { manualClock, setClock } from "../../src/lib/clock";
import "../editor/dom";

vi.setConfig({ testTimeout: 30000 });

interface Pending {
  c: CaretContext;
  signal: AbortSignal;
  answer(text: string): void;
}

let clk: ReturnType<typeof manualClock>;
let settings: InlineSettings;
let secrets: boolean;
let requests: Pending[];
let view: EditorView;

function editor(doc: string, caret = doc.length): void {
  view = new EditorView({
    state: EditorState.create({
      doc,
      selection: { anchor: caret },
      extensions: inlineCompletion({
        settings: () => settings,
        path: () => "/w/a.ts",
        language: () => "ts",
        private: () => secrets,
        request: (c, signal) =>
          new Promise((resolve) => {
            requests.push({ c, signal, answer: resolve });
          }),
      }),
    }),
  });
  document.body.appendChild(view.dom);
}

function type(text: string): void {
  const { head } = view.state.selection.main;
  view.dispatch({ changes: { from: head, insert: text }, selection: { anchor: head + text.length }, userEvent: "input.type" });
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const ghostText = () => [...view.dom.querySelectorAll(".cm-ai-ghost")].map((e) => e.textContent).join("\n");

beforeEach(() => {
  clk = manualClock();
  setClock(clk);
  settings = { enabled: true, manual: false, usable: true };
  secrets = false;
  requests = [];
});
afterEach(() => {
  view.destroy();
  setClock(null);
});

describe("automatic requests", () => {
  it("wait 350 ms after the last key; the answer shows as ghost text and Tab takes it", async () => {
    editor("function f() {\n  ", 17);
    type("r");
    clk.advance(349);
    type("e");
    clk.advance(349);
    expect(requests).toHaveLength(0);
    clk.advance(1);
    expect(requests).toHaveLength(1);
    expect(requests[0]!.c.prefix).toBe("function f() {\n  re");
    requests[0]!.answer("return value;");
    await settle();
    expect(ghostText()).toBe("turn value;");
    // Typing what the ghost shows consumes it.
    type("t");
    expect(ghostOf(view.state)).toEqual({ pos: 20, text: "urn value;" });
    expect(acceptGhost(view)).toBe(true);
    expect(view.state.doc.toString()).toBe("function f() {\n  return value;");
    expect(view.state.selection.main.head).toBe(view.state.doc.length);
    expect(ghostOf(view.state)).toBeNull();
    // Taking a proposal asks again soon after.
    clk.advance(80);
    expect(requests).toHaveLength(2);
  });

  it("typing again aborts the request in flight and its late answer is dropped", async () => {
    editor("let x = ");
    type("f");
    clk.advance(350);
    type("o");
    clk.advance(350);
    expect(requests).toHaveLength(2);
    expect(requests[0]!.signal.aborted).toBe(true);
    requests[0]!.answer("oo()");
    await settle();
    expect(ghostOf(view.state)).toBeNull();
  });

  it("a caret move aborts the request and no ghost is shown", async () => {
    editor("let x = ");
    type("fo");
    clk.advance(350);
    view.dispatch({ selection: { anchor: 0 } });
    expect(requests[0]!.signal.aborted).toBe(true);
    requests[0]!.answer("o()");
    await settle();
    expect(ghostText()).toBe("");
  });

  it("never start inside a word, with the trigger manual, or in a secrets file", () => {
    editor("abcd", 2);
    type("x"); // caret followed by a letter
    clk.advance(1000);
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    settings.manual = true;
    type("y");
    clk.advance(1000);
    settings.manual = false;
    secrets = true;
    type("z");
    clk.advance(1000);
    expect(requests).toHaveLength(0);
  });
});

describe("the manual trigger", () => {
  it("asks at once inside a word and in a secrets file", () => {
    settings.manual = true;
    secrets = true;
    editor("API_KEY=abc", 9);
    completerOf(view)?.trigger();
    expect(requests).toHaveLength(1);
  });

  it("answers a repeated request at the same place from the cache", async () => {
    editor("const total = ");
    completerOf(view)?.trigger();
    completerOf(view)?.trigger(); // the same place in flight: no second call
    expect(requests).toHaveLength(1);
    requests[0]!.answer("a + b;");
    await settle();
    view.dispatch({ effects: [], selection: { anchor: 0 } });
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    completerOf(view)?.trigger();
    expect(requests).toHaveLength(1);
    expect(ghostText()).toBe("a + b;");
  });
});

describe("ghost keys", () => {
  it("Mod+ArrowRight takes the next word, or the punctuation before it alone; Escape clears the rest", async () => {
    editor("x = ");
    completerOf(view)?.trigger();
    requests[0]!.answer("foo.bar(1) + $y");
    await settle();
    const key = (k: string, ctrlKey = false) => runScopeHandlers(view, new KeyboardEvent("keydown", { key: k, ctrlKey }), "editor");
    const taken: string[] = [];
    for (let i = 0; i < 6; i++) {
      expect(key("ArrowRight", true)).toBe(true);
      taken.push(view.state.doc.toString().slice(4));
    }
    expect(taken).toEqual(["foo", "foo.", "foo.bar", "foo.bar(", "foo.bar(1", "foo.bar(1)"]);
    expect(ghostOf(view.state)?.text).toBe(" + $y");
    expect(key("ArrowRight", true)).toBe(true);
    expect(ghostOf(view.state)?.text).toBe(" $y");
    expect(key("Escape")).toBe(true);
    expect(ghostOf(view.state)).toBeNull();
    expect(key("Escape")).toBe(false);
  });

  it("a multi-line proposal hides the rest of the line and draws it after the last line", async () => {
    editor("x = [1, ]", 8);
    completerOf(view)?.trigger();
    requests[0]!.answer("2,\n  3");
    await settle();
    expect(ghostText()).toBe("2,\n  3");
    const line = view.contentDOM.querySelector(".cm-line");
    expect(line?.textContent).toBe("x = [1, 2,");
    expect(view.dom.querySelector(".cm-ai-ghost-block")?.textContent).toBe("  3]");
  });
});
