// The explorer panel mounted on the in-memory back end: its menus, the inline name field,
// "Open in Terminal" typing into the new tab's shell, and a press that ends as a click or a drag.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { Explorer } from "../../src/explorer/Explorer";
import { forgetExpandedForTests } from "../../src/explorer/memory";
import { manualClock, setClock } from "../../src/lib/clock";
import { resetPrefsStateForTests } from "../../src/prefs/state";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { ids, resetWorkbenchForTests, setTabs, wb } from "../../src/workbench/store";
import { openFile, updateTab, type EditorTab } from "../../src/workbench/tabs";
import { installFakeFs, settle, type FakeFs } from "./fake-fs";
import "../workbench/dom";

let fs: FakeFs;
let root: Root;
let el: HTMLElement;
const typed: [number, string][] = [];

beforeEach(async () => {
  fs = installFakeFs({ "/r": ["it's/", "a\u0015b/", "notes.md", "main.ts"], "/r/it's": [], "/r/a\u0015b": [] });
  fs.bridge.on("pty_shell_name", () => "bash");
  resetPrefsStateForTests();
  resetWorkbenchForTests();
  forgetExpandedForTests();
  typed.length = 0;
  registerTerminalHost({ Pane: () => null, writeToLeaf: (id, text) => (typed.push([id, text]), true), typeAtPrompt: () => true, isLeafBusy: async () => false, disposeLeaf: () => {} });
  // jsdom lays nothing out: the list is given a height so that its rows render.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(480);
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => {
    root.render(<Explorer root="/r" visible />);
    await settle();
  });
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  setClock(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const row = (name: string) => [...el.querySelectorAll<HTMLElement>(".ex-entry")].find((r) => r.querySelector(".ex-label")?.textContent === name) as HTMLElement;
const menuItem = (label: string) => [...document.querySelectorAll<HTMLElement>(".wb-menu [role=menuitem]")].find((b) => b.textContent === label) as HTMLElement;
async function menuOn(name: string) {
  await act(async () => void row(name).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
}

test("the rows show the root's entries, folders first", () => {
  expect([...el.querySelectorAll(".ex-entry .ex-label")].map((n) => n.textContent)).toEqual(["a\u0015b", "it's", "main.ts", "notes.md"]);
  expect(el.querySelector(".ex-head-root")?.getAttribute("title")).toBe("/r");
});

test("Delete asks with a second click on the same entry, keeping the menu open", async () => {
  await menuOn("main.ts");
  expect([...document.querySelectorAll(".wb-menu [role=menuitem]")].map((b) => b.textContent)).toEqual([
    "Open",
    "Reveal in Finder",
    "New File",
    "New Folder",
    "Copy Path",
    "Copy Relative Path",
    "Attach to Agent",
    "Delete",
  ]);
  await act(async () => menuItem("Delete").click());
  expect(fs.calls("fs_delete")).toEqual([]);
  expect(menuItem("Click again to confirm")).toBeDefined();
  await act(async () => {
    menuItem("Click again to confirm").click();
    await settle();
  });
  expect(fs.calls("fs_delete").map((c) => c.args?.path)).toEqual(["/r/main.ts"]);
  expect(document.querySelector(".wb-menu")).toBeNull();
});

test.each([
  ["it's", ["cd '/r/it'\\''s'\r"]],
  ["a\u0015b", []],
])("Open in Terminal on %j opens a tab there and types %j", async (name, want) => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  await menuOn(name);
  await act(async () => menuItem("Open in Terminal").click());
  const tab = wb().tabs.tabs.at(-1);
  expect(tab).toMatchObject({ kind: "terminal", cwd: `/r/${name}` });
  await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
  const leaf = tab?.kind === "terminal" ? tab.activeLeafId : -1;
  expect(typed).toEqual(want.map((text) => [leaf, text]));
});

test("the new-entry field keeps the focus when left at once, and commits when left later", async () => {
  const time = manualClock(0);
  setClock(time);
  await act(async () => (el.querySelector('[aria-label="New file"]') as HTMLElement).click());
  const field = el.querySelector<HTMLInputElement>(".ex-name") as HTMLInputElement;
  expect(field.placeholder).toBe("New file");
  expect(document.activeElement).toBe(field);
  await act(async () => {
    field.blur();
    time.advance(0);
  });
  expect(document.activeElement).toBe(field);
  expect(fs.calls("fs_create_file")).toEqual([]);
  field.value = "todo.txt";
  time.advance(170);
  await act(async () => {
    field.blur();
    await settle();
  });
  expect(fs.calls("fs_create_file").map((c) => c.args?.path)).toEqual(["/r/todo.txt"]);
  expect(el.querySelector(".ex-name")).toBeNull();
});

test("renaming selects the name up to its extension", async () => {
  await act(async () => void row("notes.md").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
  const field = el.querySelector<HTMLInputElement>(".ex-name") as HTMLInputElement;
  expect([field.value, field.selectionStart, field.selectionEnd]).toEqual(["notes.md", 0, 5]);
});

test("an editor opened through a link is followed to its file in the tree", async () => {
  await act(async () => {
    setTabs((t) => openFile(t, ids, "/elsewhere/link-to-main.ts", true));
    const tab = wb().tabs.tabs.find((t) => t.kind === "editor") as EditorTab;
    setTabs((t) => updateTab(t, tab.id, { realPath: "/r/main.ts" }));
    await settle();
  });
  expect(row("main.ts").classList.contains("ex-selected")).toBe(true);
});

// The page learns of a release it did not see (outside the window, a cancelled pointer) only by
// the next move, whose buttons are up.
test.each([
  ["up: the press came to nothing, and the click opens it", 0, "true"],
  ["held: a drag, whose closing click opens nothing", 1, "false"],
])("a folder pressed, then a move away with the button %s", async (_, buttons, expanded) => {
  // jsdom lays nothing out: the pointer is over no element.
  Object.defineProperty(document, "elementFromPoint", { configurable: true, value: () => null });
  const folder = row("it's");
  const at = (x: number, y: number, pressed: number) => ({ bubbles: true, button: 0, buttons: pressed, clientX: x, clientY: y });
  await act(async () => {
    folder.dispatchEvent(new PointerEvent("pointerdown", at(10, 10, 1)));
    folder.dispatchEvent(new PointerEvent("pointermove", at(200, 300, buttons)));
    folder.dispatchEvent(new PointerEvent("pointerup", at(200, 300, 0)));
    folder.dispatchEvent(new MouseEvent("click", at(200, 300, 0)));
    await settle();
  });
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  expect(row("it's").getAttribute("aria-expanded")).toBe(expanded);
  expect(fs.calls("fs_rename")).toEqual([]);
});
