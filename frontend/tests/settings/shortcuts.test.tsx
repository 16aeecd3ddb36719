// Recording a binding, and the Shortcuts page that lists, records, resets and clears them.
import { describe, expect, test } from "vitest";

import { recordStep } from "../../src/settings/recording";
import type { KeyPress } from "../../src/workbench/shortcuts";
import { $, button, click, mountSettings, press, typeText } from "./mount";

const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });

describe("a recorded press", () => {
  test.each<[string, KeyPress, ReturnType<typeof recordStep>]>([
    ["Escape cancels", key("Escape", { ctrlKey: true }), { kind: "cancel" }],
    ["a modifier alone", key("Control", { ctrlKey: true }), { kind: "modifiers" }],
    ["Shift+A is ignored", key("A", { shiftKey: true }), { kind: "ignore" }],
    ["a bare key is ignored", key("k"), { kind: "ignore" }],
    ["a bare F5 is ignored", key("F5"), { kind: "ignore" }],
    ["Ctrl+Shift+A", key("A", { ctrlKey: true, shiftKey: true }), { kind: "record", binding: { key: "A", ctrl: true, shift: true, alt: false, meta: false } }],
    ["Shift+F5", key("F5", { shiftKey: true }), { kind: "record", binding: { key: "F5", ctrl: false, shift: true, alt: false, meta: false } }],
    ["Alt+\\", key("\\", { altKey: true }), { kind: "record", binding: { key: "\\", ctrl: false, shift: false, alt: true, meta: false } }],
  ])("%s", (_what, e, step) => expect(recordStep(e)).toEqual(step));
});

const shortcutRow = (el: HTMLElement, id: string) => $(el, `[data-shortcut="${id}"]`);
const chips = (el: HTMLElement, id: string) => [...shortcutRow(el, id).querySelectorAll(".st-chips kbd")].map((k) => k.textContent);

describe("the Shortcuts page", () => {
  test("lists the table by group without the tab jump, and filters by label or group", async () => {
    const { el } = await mountSettings("shortcuts");
    const groups = () => [...el.querySelectorAll(".st-section-head h2")].map((h) => h.textContent);
    expect(groups()).toEqual(["General", "Tabs", "Panes", "Terminal", "View", "Search", "AI", "Editor", "Spaces"]);
    expect(el.querySelector('[data-shortcut="tab.selectByIndex"]')).toBeNull();
    expect(chips(el, "pane.focusNext")).toEqual(["Ctrl", "Shift", "PageDown"]);
    expect($(el, '[data-shortcut="terminal.clear"] .st-chips').textContent).toBe("Unassigned");
    await typeText($(el, ".st-search") as HTMLInputElement, "SPACE");
    expect(groups()).toEqual(["Spaces"]);
    await typeText($(el, ".st-search") as HTMLInputElement, "zoom");
    expect([...el.querySelectorAll("[data-shortcut]")].map((r) => r.getAttribute("data-shortcut"))).toEqual(["view.zoomIn", "view.zoomOut", "view.zoomReset"]);
  });

  test("recording ignores Shift+A, stores Ctrl+Shift+A as the only binding, and Escape stores nothing", async () => {
    const { el, stored } = await mountSettings("shortcuts");
    await click($(shortcutRow(el, "tab.new"), ".st-chips"));
    expect(shortcutRow(el, "tab.new").textContent).toContain("Recording...(Esc to cancel)");
    const ignored = await press(document.body, "A", { shiftKey: true });
    expect(ignored.defaultPrevented).toBe(true);
    expect(stored().shortcuts).toBeUndefined();
    await press(document.body, "A", { ctrlKey: true, shiftKey: true });
    expect(stored().shortcuts).toEqual({ "tab.new": [{ key: "A", ctrl: true, shift: true, alt: false, meta: false }] });
    expect(chips(el, "tab.new")).toEqual(["Ctrl", "Shift", "A"]);

    await click($(shortcutRow(el, "tab.close"), ".st-chips"));
    await press(document.body, "Escape");
    expect(Object.keys(stored().shortcuts as object)).toEqual(["tab.new"]);
    expect(shortcutRow(el, "tab.close").textContent).not.toContain("Recording");
  });

  test("each row names the context its keys act in", async () => {
    const { el } = await mountSettings("shortcuts");
    const when = (id: string) => {
      const w = $(shortcutRow(el, id), ".st-when");
      return [w.textContent, w.title];
    };
    expect(when("commandPalette.open")).toEqual(["Everywhere", "Also while typing in a field or the editor"]);
    expect(when("pane.source")).toEqual(["Workbench", "Unless the focused field or editor uses the key itself"]);
    expect(when("editor.undo")).toEqual(["Editor", "In the active editor, not while typing in another field"]);
    expect(when("terminal.clear")).toEqual(["Terminal", "While a terminal has the focus"]);
  });

  test("a hand-edited entry without a key shows the defaults, the other entries as stored", async () => {
    const { el } = await mountSettings("shortcuts", { shortcuts: { "tab.newPreview": [{ ctrl: true }], "tab.new": [{ key: "F5", shift: true }] } });
    expect(chips(el, "tab.newPreview")).toEqual(["Ctrl", "Shift", "O"]);
    expect(chips(el, "tab.new")).toEqual(["Shift", "F5"]);
    expect(() => button(shortcutRow(el, "tab.newPreview"), "Reset to default")).toThrow();
  });

  test("Reset to default, Clear shortcut and Reset All", async () => {
    const { el, stored } = await mountSettings("shortcuts", { shortcuts: { "tab.new": [{ key: "F5", shift: true }] } });
    expect(chips(el, "tab.new")).toEqual(["Shift", "F5"]);
    expect(() => button(shortcutRow(el, "tab.close"), "Reset to default")).toThrow();
    await click(button(shortcutRow(el, "tab.new"), "Reset to default"));
    expect(stored().shortcuts).toEqual({});
    expect(chips(el, "tab.new")).toEqual(["Ctrl", "Shift", "N"]);

    await click(button(shortcutRow(el, "tab.close"), "Clear shortcut"));
    expect(stored().shortcuts).toEqual({ "tab.close": [] });
    expect($(shortcutRow(el, "tab.close"), ".st-chips").textContent).toBe("Unassigned");

    await click(button(el, "Reset All"));
    expect($(el, ".wb-dialog h2").textContent).toBe("Reset all shortcuts?");
    expect($(el, ".wb-dialog p").textContent).toBe("This will revert all your custom keyboard shortcuts to their factory defaults. This action cannot be undone.");
    await click(button($(el, ".wb-dialog"), "Reset All"));
    expect(stored().shortcuts).toEqual({});
    expect(el.querySelector(".wb-dialog")).toBeNull();
  });
});
