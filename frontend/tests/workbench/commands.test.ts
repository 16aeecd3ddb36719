// The command registry and its key dispatcher: what a press runs, what it leaves to the page.
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { allShortcuts } from "../../src/app/shortcuts";
import { assistantShortcuts } from "../../src/assistant/shortcuts";
import { commandLabel, deferKeys, installDispatcher, registerCommands, setShortcutOverrides, useCommands, withShortcuts, type CommandInit } from "../../src/workbench/commands";

let ran: string[];
let off: (() => void)[];

beforeEach(() => {
  ran = [];
  off = [installDispatcher(window)];
  useCommands.setState({ commands: new Map(), overrides: {} });
});
afterEach(() => off.forEach((f) => f()));

const register = (...list: CommandInit[]) => off.push(registerCommands(list));
const cmd = (id: string, more: Partial<CommandInit> = {}): CommandInit => ({ id, run: () => ran.push(id), ...more });

// A press on an element of the page; answers whether the page's own handling was cancelled.
function press(key: string, mods: Partial<KeyboardEventInit> = {}, target: Element = document.body): boolean {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

describe("the dispatcher", () => {
  test("runs the command of the table whose key was pressed, and takes the press", () => {
    register(cmd("tab.new"));
    expect(press("t", { ctrlKey: true })).toBe(true);
    expect(ran).toEqual(["tab.new"]);
  });

  test.each([
    ["a command that is not enabled", () => register(cmd("tab.new", { enabled: () => false })), press.bind(null, "t", { ctrlKey: true })],
    ["a shortcut of the table no view registered", () => {}, press.bind(null, "t", { ctrlKey: true })],
    ["a held key of a command without repeat", () => register(cmd("tab.new")), press.bind(null, "t", { ctrlKey: true, repeat: true })],
    ["an unassigned shortcut", () => (register(cmd("tab.new")), setShortcutOverrides({ "tab.new": [] })), press.bind(null, "t", { ctrlKey: true })],
  ])("leaves the press to the page for %s", (_what, arrange, act) => {
    arrange();
    expect(act()).toBe(false);
    expect(ran).toEqual([]);
  });

  test("a held key repeats a command that allows it", () => {
    register(cmd("view.zoomIn"));
    press("=", { ctrlKey: true });
    press("=", { ctrlKey: true, repeat: true });
    expect(ran).toEqual(["view.zoomIn", "view.zoomIn"]);
  });

  test("the first shortcut of the table that matches decides, even without a command", () => {
    // Both bound to Ctrl+K: the table's earlier one has no command, so the later one is not tried.
    setShortcutOverrides({ "commandPalette.open": [{ key: "k", ctrl: true }], "tab.new": [{ key: "k", ctrl: true }] });
    register(cmd("tab.new"));
    expect(press("k", { ctrlKey: true })).toBe(false);
    expect(ran).toEqual([]);
  });

  test("commands outside the table dispatch by their own keys; an override replaces them at once", () => {
    register(cmd("my.command", { title: "Mine", keys: [{ key: "F7" }] }));
    press("F7");
    setShortcutOverrides({ "my.command": [{ key: "F8", shift: true }] });
    press("F7");
    press("F8", { shiftKey: true });
    expect(ran).toEqual(["my.command", "my.command"]);
    expect(commandLabel("my.command")).toBe("Shift F8");
  });
});

describe("with the focus in a terminal", () => {
  const leaf = document.createElement("div");
  leaf.setAttribute("data-terminal-leaf", "");
  const textarea = leaf.appendChild(document.createElement("textarea"));
  document.body.appendChild(leaf);
  const ids = ["tab.newPrivate", "tab.close", "tab.newEditor", "pane.splitRight", "tab.next"];

  test.each([
    ["d", {}, null],
    ["r", {}, null],
    ["w", {}, null],
    ["e", {}, null],
    ["|", { shiftKey: true, code: "Backslash" }, "pane.splitRight"],
    ["R", { shiftKey: true, code: "KeyR" }, "tab.newPrivate"],
    ["W", { shiftKey: true, code: "KeyW" }, "tab.close"],
    ["M", { shiftKey: true, code: "KeyM" }, "tab.newEditor"],
    ["Tab", {}, "tab.next"],
  ])("Ctrl+%s %j runs %s", (key, mods, id) => {
    register(...ids.map((i) => cmd(i)));
    expect(press(key, { ctrlKey: true, ...mods }, textarea)).toBe(id !== null);
    expect(ran).toEqual(id ? [id] : []);
  });

  test("a bare Ctrl+letter still works elsewhere, and in a terminal once the person binds it", () => {
    register(cmd("pane.splitRight"));
    press("d", { ctrlKey: true });
    press("d", { ctrlKey: true }, textarea);
    setShortcutOverrides({ "pane.splitRight": [{ key: "d", ctrl: true }] });
    press("d", { ctrlKey: true }, textarea);
    expect(ran).toEqual(["pane.splitRight", "pane.splitRight"]);
  });

  test("labels show the key that works in a terminal too", () => {
    expect(["tab.close", "pane.splitRight", "sidebar.toggle", "tab.newBlock"].map((id) => commandLabel(id))).toEqual([
      "Ctrl Shift W",
      "Ctrl Shift \\",
      "Ctrl Shift B",
      "Ctrl Shift T",
    ]);
  });
});


describe("where the focus is", () => {
  // The elements a press can start from, as the page has them: text fields, an editor view, the
  // source-control panel's commit box and list, a terminal, a rename field that keeps every key.
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, parent: Element = document.body, attrs: Record<string, string> = {}) => {
    const e = parent.appendChild(document.createElement(tag));
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  };
  const input = el("input");
  const textarea = el("textarea");
  const editable = el("div", document.body, { contenteditable: "true" });
  const cm = el("div", el("div", document.body, { class: "cm-editor" }), { class: "cm-content", contenteditable: "true" });
  const commitBox = el("textarea", el("div", document.body, { "data-key-panel": "scm.commit" }));
  const changeList = el("div", document.body, { "data-key-panel": "scm.changes", tabindex: "0" });
  const terminal = el("textarea", el("div", document.body, { "data-terminal-leaf": "" }));
  const rename = el("input");
  rename.addEventListener("keydown", (e) => e.stopPropagation());
  // The editor view takes the keys of its own key map, as CodeMirror does.
  const taken: string[] = [];
  cm.addEventListener("keydown", (e) => {
    if (e.ctrlKey && (e.key === "g" || e.key === "d")) {
      taken.push(e.key);
      e.preventDefault();
    }
  });
  const targets = { body: document.body, input, textarea, editable, cm, commitBox, changeList, terminal, rename };

  beforeEach(() => {
    taken.length = 0;
    register(
      ...["commandPalette.open", "tab.new", "tab.close", "tab.newPrivate", "pane.source", "pane.splitRight", "sidebar.toggle"].map((id) => cmd(id)),
      // The features' commands come with their keys.
      ...withShortcuts(allShortcuts(false), Object.fromEntries(["agent.focusAttention", "editor.undo", "editor.redo", "editor.aiComplete", "editor.codeComplete"].map((id) => [id, cmd(id)]))),
      cmd("scm.generateMessage", { keys: [{ key: "g", ctrl: true }], when: "panel:scm.commit" }),
      cmd("scm.refresh", { keys: [{ key: "r", ctrl: true }], when: "panel:scm.changes" }),
    );
  });

  const C = { ctrlKey: true };
  const CS = { ctrlKey: true, shiftKey: true };
  // [what, where, key, modifiers, the command run or null]
  test.each<[string, keyof typeof targets, string, Partial<KeyboardEventInit>, string | null]>([
    ["Ctrl+Z in an input is the input's undo", "input", "z", C, null],
    ["Ctrl+Y in a textarea", "textarea", "y", C, null],
    ["Ctrl+Shift+Z in an editable element", "editable", "Z", CS, null],
    ["Ctrl+Z in the commit box", "commitBox", "z", C, null],
    ["Ctrl+Z in the editor is the editor's own", "cm", "z", C, null],
    ["Ctrl+Z with nothing focused undoes the active editor", "body", "z", C, "editor.undo"],
    ["Ctrl+Y with nothing focused", "body", "y", C, "editor.redo"],
    ["Ctrl+Space in a field does not start the editor's completion", "input", " ", { ...C, code: "Space" }, null],
    ["Alt+\\ in a field", "textarea", "\\", { altKey: true, code: "Backslash" }, null],
    ["Alt+\\ in the editor", "cm", "\\", { altKey: true, code: "Backslash" }, "editor.aiComplete"],
    ["Ctrl+Space in the editor when its key map leaves it", "cm", " ", { ...C, code: "Space" }, "editor.codeComplete"],
    ["Ctrl+G the editor takes (go to line)", "cm", "g", C, null],
    ["Ctrl+D the editor takes", "cm", "d", C, null],
    ["Ctrl+G in the commit box generates the message", "commitBox", "g", C, "scm.generateMessage"],
    ["Ctrl+G elsewhere toggles the source panel", "input", "g", C, "pane.source"],
    ["Ctrl+R in the change list refreshes", "changeList", "r", C, "scm.refresh"],
    ["Ctrl+R elsewhere opens a private terminal", "body", "r", C, "tab.newPrivate"],
    ["Ctrl+B in a field the field does not use", "textarea", "b", C, "sidebar.toggle"],
    ["Ctrl+Shift+A in a field, no select-all", "input", "A", CS, "agent.focusAttention"],
    ["the palette from a field", "textarea", "K", { ...CS, code: "KeyK" }, "commandPalette.open"],
    ["close tab from the editor", "cm", "w", C, "tab.close"],
    ["new tab from a rename field that keeps every key", "rename", "N", { ...CS, code: "KeyN" }, "tab.new"],
    ["a rename field keeps the workbench's keys", "rename", "b", C, null],
    ["a terminal keeps Ctrl+Z", "terminal", "z", { ...C, code: "KeyZ" }, null],
    ["Ctrl+Shift+G from a terminal", "terminal", "G", { ...CS, code: "KeyG" }, "pane.source"],
    ["no editor key from a terminal", "terminal", "\\", { altKey: true, code: "Backslash" }, null],
  ])("%s", (_what, where, key, mods, id) => {
    expect(press(key, mods, targets[where])).toBe(id !== null ? true : where === "cm" && taken.length > 0);
    expect(ran).toEqual(id ? [id] : []);
  });

  test("an application key acts before the element sees it; a workbench key only after", () => {
    const seen: string[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(e.key);
    textarea.addEventListener("keydown", onKey);
    press("K", { ...CS, code: "KeyK" }, textarea);
    press("b", C, textarea);
    textarea.removeEventListener("keydown", onKey);
    expect(seen).toEqual(["b"]);
    expect(ran).toEqual(["commandPalette.open", "sidebar.toggle"]);
  });
});

describe("keys of features still loading", () => {
  test("a press one of them takes waits for them: its command runs then, or its element gets the key once", async () => {
    const leaf = document.body.appendChild(document.createElement("div"));
    leaf.setAttribute("data-terminal-leaf", "");
    const terminal = leaf.appendChild(document.createElement("textarea"));
    const reached: string[] = [];
    const seen = (name: string) => (e: KeyboardEvent) => reached.push(`${name} ${e.key} ${e.keyCode}`);
    terminal.addEventListener("keydown", seen("terminal"));
    const page = seen("page");
    document.body.addEventListener("keydown", page);
    let loaded = () => {};
    const features = new Promise<void>((r) => (loaded = r));
    const shortcuts = assistantShortcuts(false);
    deferKeys(shortcuts, features);

    // On the way down in a terminal: the terminal sees nothing yet.
    expect(press("H", { ctrlKey: true, shiftKey: true, code: "KeyH", keyCode: 72 }, terminal)).toBe(true);
    expect(press("J", { ctrlKey: true, shiftKey: true, code: "KeyJ", keyCode: 74 }, terminal)).toBe(true);
    // On the way back elsewhere, after the element had the press.
    expect(press("i", { ctrlKey: true, code: "KeyI", keyCode: 73 })).toBe(true);
    // Keys no late feature takes go on as before.
    expect(press("x", { ctrlKey: true, keyCode: 88 }, terminal)).toBe(false);
    expect(ran).toEqual([]);
    expect(reached).toEqual(["page i 73", "terminal x 88", "page x 88"]);

    off.push(registerCommands(withShortcuts(shortcuts, { "ai.toggle": cmd("ai.toggle"), "ai.askSelection": cmd("ai.askSelection", { enabled: () => false }) })));
    loaded();
    await features;
    expect(ran).toEqual(["ai.toggle", "ai.toggle"]);
    // The disabled command leaves its key to the terminal, with the code that terminals read.
    expect(reached.slice(3)).toEqual(["terminal J 74", "page J 74"]);
    // Afterwards presses go straight to the registered commands.
    press("i", { ctrlKey: true, code: "KeyI", keyCode: 73 });
    expect(ran).toEqual(["ai.toggle", "ai.toggle", "ai.toggle"]);
    document.body.removeEventListener("keydown", page);
    leaf.remove();
  });
});

describe("malformed overrides", () => {
  test("entries without a key are dropped when set; the other shortcuts go on working", () => {
    register(cmd("commandPalette.open"), cmd("tab.newPreview"), cmd("tab.new"));
    setShortcutOverrides({ "tab.newPreview": [{ ctrl: true }], "tab.new": [{ key: "F9" }, { key: 5 }, "x"], "pane.source": "Ctrl+G" });
    expect(useCommands.getState().overrides).toEqual({ "tab.new": [{ key: "F9" }] });
    expect(press("K", { ctrlKey: true, shiftKey: true, code: "KeyK" })).toBe(true);
    press("O", { ctrlKey: true, shiftKey: true, code: "KeyO" });
    press("F9");
    expect(ran).toEqual(["commandPalette.open", "tab.newPreview", "tab.new"]);
  });
});
