// The command registry and its key dispatcher: what a press runs, what it leaves to the page.
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { commandLabel, installDispatcher, registerCommands, setShortcutOverrides, useCommands, type CommandInit } from "../../src/workbench/commands";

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
    ["a command that is not enabled", () => register(cmd("tab.new", { when: () => false })), press.bind(null, "t", { ctrlKey: true })],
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

