// Key presses against the shortcut table as the main window dispatches them, and the chips that
// menus and the settings window show for a binding.
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { allShortcuts } from "../../src/app/shortcuts";
import { installDispatcher, registerCommands, setShortcutOverrides, useCommands, withShortcuts } from "../../src/workbench/commands";
import { workbenchCommands } from "../../src/workbench/builtins";
import { bindingLabel, formatBinding, shortcutTable, type Binding, type Overrides } from "../../src/workbench/shortcuts";

let ran: string[];
let off: (() => void)[];

// Every shortcut of the main window has a handler, registered with its keys as there, except
// "editor.undo" (no editor view in this window) and the tab jump, which is disabled (no tab to jump to).
beforeEach(() => {
  ran = [];
  useCommands.setState({ commands: new Map(), overrides: {} });
  const ids = allShortcuts(false).map((d) => d.id).filter((id) => id !== "editor.undo");
  off = [
    installDispatcher(window),
    registerCommands(withShortcuts(allShortcuts(false), Object.fromEntries(ids.map((id) => [id, { run: () => ran.push(id), ...(id === "tab.selectByIndex" ? { enabled: () => false } : {}) }])))),
  ];
});
afterEach(() => off.forEach((f) => f()));

const leaf = document.body.appendChild(document.createElement("div"));
leaf.setAttribute("data-terminal-leaf", "");
const inTerminal = leaf.appendChild(document.createElement("textarea"));

type Mods = Partial<Pick<KeyboardEventInit, "ctrlKey" | "shiftKey" | "altKey" | "metaKey" | "repeat" | "code">>;
const C = { ctrlKey: true };
const CS = { ctrlKey: true, shiftKey: true };

// [what, key, modifiers, overrides, in a terminal, the action run or null]
const cases: [string, string, Mods, Overrides, boolean, string | null][] = [
  ["Ctrl+Shift+P, key value in upper case", "P", { ...CS, code: "KeyP" }, {}, false, "commandPalette.content"],
  ["Ctrl+P", "p", C, {}, false, "commandPalette.open"],
  ["Ctrl+T", "t", C, {}, false, "tab.new"],
  ["Ctrl+T held: no repeat", "t", { ...C, repeat: true }, {}, false, null],
  ["Ctrl+Down held repeats", "ArrowDown", { ...C, repeat: true }, {}, false, "blocks.next"],
  ["Ctrl+0", "0", C, {}, false, "view.zoomReset"],
  ["Ctrl+= and Ctrl+Shift++", "+", { ...CS, code: "Equal" }, {}, false, "view.zoomIn"],
  ["Alt+\\", "\\", { altKey: true, code: "Backslash" }, {}, false, "editor.aiComplete"],
  ["Alt+\\ where Alt changes the character", "«", { altKey: true, code: "Backslash" }, {}, false, "editor.aiComplete"],
  ["Ctrl+Shift+] on a US layout", "}", { ...CS, code: "BracketRight" }, {}, false, "space.next"],
  ["Ctrl+Shift+A, a letter typed itself, is not matched by its physical key", "q", { ...CS, code: "KeyA" }, {}, false, null],
  ["Ctrl+Shift+PageDown", "PageDown", CS, {}, false, "pane.focusNext"],
  ["Ctrl+]", "]", { ...C, code: "BracketRight" }, {}, false, "pane.focusNext"],
  ["a disabled action leaves the press alone", "5", C, {}, false, null],
  ["a shortcut without a handler does not swallow the press", "z", C, {}, false, null],
  ["an empty override unassigns", "t", C, { "tab.new": [] }, false, null],
  ["an override replaces the defaults", "t", C, { "tab.new": [{ key: "y", ctrl: true, alt: true }] }, false, null],
  ["the override's own key", "y", { ...C, altKey: true, code: "KeyY" }, { "tab.new": [{ key: "y", ctrl: true, alt: true }] }, false, "tab.new"],
  ["a recorded Ctrl+Shift+A matches Ctrl+Shift+a", "a", { ...CS, code: "KeyA" }, { "tab.new": [{ key: "A", ctrl: true, shift: true }] }, false, "tab.new"],
  ["Ctrl+D in a terminal", "d", { ...C, code: "KeyD" }, {}, true, null],
  ["Ctrl+[ in a terminal is ESC", "[", { ...C, code: "BracketLeft" }, {}, true, null],
  ["Ctrl+] in a terminal", "]", { ...C, code: "BracketRight" }, {}, true, null],
  ["Ctrl+\\ in a terminal", "\\", { ...C, code: "Backslash" }, {}, true, null],
  ["Ctrl+Space in a terminal", " ", { ...C, code: "Space" }, {}, true, null],
  ["Ctrl+_ in a terminal", "_", { ...CS, code: "Minus" }, {}, true, null],
  ["Ctrl+@ in a terminal", "@", { ...CS, code: "Digit2" }, {}, true, null],
  ["Ctrl+^ in a terminal", "^", { ...CS, code: "Digit6" }, {}, true, null],
  ["Ctrl+Shift+PageUp in a terminal", "PageUp", CS, {}, true, "pane.focusPrev"],
  ["Ctrl+Shift+\\ in a terminal", "|", { ...CS, code: "Backslash" }, {}, true, "pane.splitRight"],
  ["Ctrl+Shift+] in a terminal", "}", { ...CS, code: "BracketRight" }, {}, true, "space.next"],
  ["Ctrl+- in a terminal", "-", { ...C, code: "Minus" }, {}, true, "view.zoomOut"],
  ["Ctrl+] in a terminal once the person bound it", "]", { ...C, code: "BracketRight" }, { "pane.focusNext": [{ key: "]", ctrl: true }] }, true, "pane.focusNext"],
];

test.each(cases)("%s", (_what, key, mods, overrides, terminal, expected) => {
  setShortcutOverrides(overrides);
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  (terminal ? inTerminal : document.body).dispatchEvent(e);
  expect(ran).toEqual(expected ? [expected] : []);
  expect(e.defaultPrevented).toBe(expected !== null);
});

describe("display chips", () => {
  const all: Binding = { key: "ArrowUp", ctrl: true, alt: true, shift: true, meta: true };
  test.each<[Binding | undefined, boolean, string[]]>([
    [all, true, ["⌃", "⌥", "⇧", "⌘", "↑"]],
    [all, false, ["Ctrl", "Alt", "Shift", "Win", "↑"]],
    [{ key: "p", meta: true, shift: true }, true, ["⇧", "⌘", "P"]],
    [{ key: " ", ctrl: true }, false, ["Ctrl", "Space"]],
    [{ key: "F5", shift: true }, false, ["Shift", "F5"]],
    [undefined, false, []],
  ])("%j on macOS %s", (b, mac, chips) => expect(formatBinding(b, mac)).toEqual(chips));

  test("the pane keys shown are those that work from a terminal", () => {
    const first = (mac: boolean, id: string) => bindingLabel(shortcutTable(mac).find((d) => d.id === id)?.defaultBindings[0], mac);
    expect([first(false, "pane.focusNext"), first(false, "pane.focusPrev")]).toEqual(["Ctrl Shift PageDown", "Ctrl Shift PageUp"]);
    expect([first(true, "pane.focusNext"), first(true, "pane.focusPrev")]).toEqual(["⌘ ]", "⌘ ["]);
  });
});

test("the workbench's table holds the workbench's own commands; every other shortcut comes with its feature", () => {
  const own = shortcutTable(false).map((d) => d.id);
  expect(own.toSorted()).toEqual(workbenchCommands().map((c) => c.id).toSorted());
  const features = allShortcuts(false).filter((d) => !own.includes(d.id));
  expect(features.map((d) => d.group).filter((g, i, all) => all.indexOf(g) === i)).toEqual(["Terminal", "Search", "AI", "Editor", "Spaces"]);
});
