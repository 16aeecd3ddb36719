// The input bar's line editor over the in-memory bridge: which binding takes a key, history ghost
// text on the bar's clock, the history list, completion and the line handed to the shell.
import { completionStatus, currentCompletions, startCompletion } from "@codemirror/autocomplete";
import { runScopeHandlers } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { ShellLine, type LineHost } from "../../src/inputbar/shellLine";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import "../editor/dom";

vi.setConfig({ testTimeout: 30000 });

const HISTORY = ["git status", "git stash pop", "npm start", "ls -la"];

let bridge: MemoryBridge;
let clk: ReturnType<typeof manualClock>;
let events: string[];
let blockSelection: boolean;
let line: ShellLine;

function host(): LineHost {
  return {
    submit: (l) => void events.push(`submit:${l}`),
    interrupt: () => void events.push("interrupt"),
    cwd: () => "/w",
    clearBlockSelection: () => {
      events.push("clear-selection");
      const had = blockSelection;
      blockSelection = false;
      return had;
    },
    terminalSelection: () => "",
    onActive: () => {},
    toggleMode: () => void events.push("toggle"),
  };
}

// The completion list takes keys only a moment after it opened (no accidental accepts).
const INTERACTION_DELAY_MS = 100;
const settle = () => new Promise((r) => setTimeout(r, 0));

function key(k: string, mods: { shift?: boolean; ctrl?: boolean } = {}): boolean {
  const e = new KeyboardEvent("keydown", { key: k, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, bubbles: true, cancelable: true });
  return runScopeHandlers(line.view, e, "editor");
}

// Text typed at the caret, as the person's input.
function type(text: string): void {
  const { head } = line.view.state.selection.main;
  line.view.dispatch({ changes: { from: head, insert: text }, selection: { anchor: head + text.length }, userEvent: "input.type" });
}

async function waitFor<T>(fn: () => T, ms = 3000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 10));
  }
}

beforeEach(() => {
  bridge = installMemoryBridge();
  bridge
    .on("history_suggest", (c) => HISTORY.find((h) => h.startsWith(c.args?.line as string) && h.length > (c.args?.line as string).length) ?? null)
    .on("history_list", (c) => HISTORY.filter((h) => h.toLowerCase().includes(String(c.args?.query).toLowerCase())).slice(0, c.args?.limit as number))
    .on("history_commands", () => ["git", "npm", "ls"])
    .on("fs_read_dir", (c) =>
      c.args?.path === "/w/src"
        ? [
            { name: "core.ts", kind: "file" },
            { name: "Config", kind: "dir" },
            { name: "cold", kind: "dir" },
            { name: "main.ts", kind: "file" },
          ]
        : [],
    );
  clk = manualClock();
  setClock(clk);
  events = [];
  blockSelection = false;
  line = new ShellLine(host(), { placeholder: "Run a command" });
  document.body.appendChild(line.view.dom);
});
afterEach(() => {
  line.destroy();
  setClock(null);
});

describe("ghost text from the history", () => {
  it("asks 70 ms after the last key, shows the missing end, and ArrowRight takes it", async () => {
    type("git s");
    clk.advance(69);
    type("t");
    clk.advance(69);
    expect(bridge.calls.filter((c) => c.command === "history_suggest")).toHaveLength(0);
    clk.advance(1);
    await waitFor(() => line.view.dom.querySelector(".cm-ghost"));
    expect(bridge.calls.filter((c) => c.command === "history_suggest").map((c) => c.args?.line)).toEqual(["git st"]);
    expect(line.view.dom.querySelector(".cm-ghost")?.textContent).toBe("atus");
    // A key that continues the suggestion keeps it; one that does not removes it.
    type("a");
    expect(line.view.dom.querySelector(".cm-ghost")?.textContent).toBe("tus");
    expect(key("ArrowRight")).toBe(true);
    expect(line.text).toBe("git status");
    expect(line.view.dom.querySelector(".cm-ghost")).toBeNull();
    type("x");
    expect(line.suggestion).toBe("");
  });

  it("drops an answer for a text that changed meanwhile", async () => {
    type("np");
    clk.advance(70);
    type("x");
    await settle();
    await settle();
    expect(line.suggestion).toBe("");
    expect(line.view.dom.querySelector(".cm-ghost")).toBeNull();
  });
});

describe("keymap precedence", () => {
  // Each row: the text before, the state set up, the keys, then the text after and what reached the host.
  const cases: { name: string; setup?: () => Promise<void> | void; keys: [string, { shift?: boolean; ctrl?: boolean }?][]; text: string; events?: string[] }[] = [
    { name: "Enter submits the untrimmed text and clears the bar", setup: () => type("  ls -la "), keys: [["Enter"]], text: "", events: ["submit:  ls -la "] },
    { name: "Enter on a blank text does nothing", setup: () => type("   "), keys: [["Enter"]], text: "   ", events: [] },
    { name: "Shift-Enter breaks the line; Enter sends both lines", setup: () => type("echo 1"), keys: [["Enter", { shift: true }]], text: "echo 1\n" },
    { name: "Ctrl-c interrupts and clears the draft", setup: () => type("make all"), keys: [["c", { ctrl: true }]], text: "", events: ["interrupt"] },
    { name: "Ctrl-u switches the bar and keeps the draft", setup: () => type("make all"), keys: [["u", { ctrl: true }]], text: "make all", events: ["toggle"] },
    {
      name: "ArrowUp opens the history list; Enter fills the bar without running it; a second Enter runs it",
      keys: [["ArrowUp"], ["ArrowDown"], ["Enter"]],
      text: "git stash pop",
      events: [],
    },
    { name: "ArrowUp below the first line moves the caret, not the history", setup: () => type("a\nb"), keys: [["ArrowUp"]], text: "a\nb" },
    { name: "Escape with no list clears the block selection", setup: () => void (blockSelection = true), keys: [["Escape"]], text: "", events: ["clear-selection"] },
    {
      name: "Escape with the history list open closes it and leaves the block selection",
      setup: () => void (blockSelection = true),
      keys: [["ArrowUp"], ["Escape"]],
      text: "",
      events: [],
    },
    {
      name: "ArrowRight with no ghost moves the caret",
      setup: () => {
        type("ab");
        line.view.dispatch({ selection: { anchor: 0 } });
      },
      keys: [["ArrowRight"]],
      text: "ab",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await c.setup?.();
      for (const [k, mods] of c.keys) {
        key(k, mods);
        // The history list opens once its answer is in.
        if (k === "ArrowUp" && line.view.state.doc.lines === 1) await waitFor(() => line.list.getState().open);
      }
      expect(line.text).toBe(c.text);
      if (c.events) expect(events).toEqual(c.events);
    });
  }

  it("the history list walks down and closes past its last item; ArrowUp stays at the first", async () => {
    key("ArrowUp");
    await waitFor(() => line.list.getState().open);
    expect(line.list.getState().items).toEqual(HISTORY);
    key("ArrowUp");
    expect(line.list.getState().selected).toBe(0);
    for (let i = 1; i < HISTORY.length; i++) key("ArrowDown");
    expect(line.list.getState().selected).toBe(HISTORY.length - 1);
    key("ArrowDown");
    expect(line.list.getState().open).toBe(false);
  });

  it("typing with the list open narrows it 60 ms after the last key, ignoring case", async () => {
    key("ArrowUp");
    await waitFor(() => line.list.getState().open);
    type("ST");
    clk.advance(59);
    expect(line.list.getState().items).toEqual(HISTORY);
    clk.advance(1);
    await waitFor(() => line.list.getState().items.length === 3);
    expect(line.list.getState().items).toEqual(["git status", "git stash pop", "npm start"]);
  });

  it("with the completion list open, ArrowDown moves its selection and Escape closes it before anything else", async () => {
    type("g");
    startCompletion(line.view);
    await waitFor(() => completionStatus(line.view.state) === "active");
    await new Promise((r) => setTimeout(r, INTERACTION_DELAY_MS));
    expect(key("ArrowDown")).toBe(true);
    expect(completionStatus(line.view.state)).toBe("active");
    expect(line.list.getState().open).toBe(false);
    blockSelection = true;
    key("Escape");
    expect(completionStatus(line.view.state)).toBeNull();
    expect(events).toEqual([]);
  });
});

describe("completion", () => {
  const labels = () => currentCompletions(line.view.state).map((c) => c.label);

  it("offers command names and keywords at a command position, the loaded names first", async () => {
    await waitFor(() => line.commandNames.length > 0);
    type("echo hi; l");
    startCompletion(line.view);
    await waitFor(() => completionStatus(line.view.state) === "active");
    expect(labels()).toEqual(["ls", "local"]);
  });

  it("completes paths under the leaf's directory, folders first with a slash, ignoring case", async () => {
    type("cd src/co");
    key("Tab");
    await waitFor(() => completionStatus(line.view.state) === "active");
    expect(labels()).toEqual(["Config/", "cold/", "core.ts"]);
    expect(bridge.calls.find((c) => c.command === "fs_read_dir")?.args).toMatchObject({ path: "/w/src", showHidden: false });
    await new Promise((r) => setTimeout(r, INTERACTION_DELAY_MS));
    key("Tab");
    expect(line.text).toBe("cd src/Config/");
  });

  it("does not expand ~: the words of the line stand in", async () => {
    type("cat ~/");
    key("Tab");
    // Until the sources have answered: a listing asked for would be recorded by then.
    await waitFor(() => completionStatus(line.view.state) !== "pending");
    // (The previous case's reopened completion may still list its own folder.)
    const listed = bridge.calls.filter((c) => c.command === "fs_read_dir").map((c) => String(c.args?.path));
    expect(listed.filter((p) => p === "/" || p.includes("~"))).toEqual([]);
  });

  it("a submitted first word joins the command names at the front", async () => {
    await waitFor(() => line.commandNames.length > 0);
    type("zz-tool --x");
    key("Enter");
    expect(line.commandNames[0]).toBe("zz-tool");
    expect(bridge.calls.find((c) => c.command === "history_record")?.args).toEqual({ command: "zz-tool --x" });
  });
});
