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
