// The palette mounted on the in-memory shell: its searches wait on an injected clock, late answers
// are dropped, and the rows run, open or switch what they name.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { Palette } from "../../src/palette/Palette";
import { MRU_KEY, readMru } from "../../src/palette/mru";
import { setThemePreview, setThemeSource } from "../../src/palette/themes";
import { initPrefs, resetPrefsStateForTests } from "../../src/prefs/state";
import { resetPrefsStoreForTests } from "../../src/prefs/store";
import { registerCommands } from "../../src/workbench/commands";
import { resetWorkbenchForTests, setTabs, ids, wb } from "../../src/workbench/store";
import { newTerminal } from "../../src/workbench/tabs";
import { installFakeShell, type FakeShell } from "../shell-fakes";
import "../workbench/dom";

let shell: FakeShell;
let clock: ReturnType<typeof manualClock>;
let root: Root;
let el: HTMLElement;
let closed = 0;
const undo: (() => void)[] = [];

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

async function mount(mode: "commands" | "content" = "commands", workspace: string | null = "/w") {
  await act(async () => {
    root.render(<Palette mode={mode} root={workspace} onClose={() => void closed++} />);
    await settle();
  });
}

const input = () => el.querySelector("input") as HTMLInputElement;
async function type(text: string) {
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    set?.call(input(), text);
    input().dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}
async function press(key: string) {
  await act(async () => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await settle();
  });
}
async function advance(ms: number) {
  await act(async () => {
    clock.advance(ms);
    await settle();
  });
}
const texts = (sel: string) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
const rows = () => texts(".pl-row");
const messages = () => texts(".pl-message");
const highlighted = () => el.querySelector(".pl-on")?.textContent ?? null;
const calls = (command: string) => shell.bridge.calls.filter((c) => c.command === command).map((c) => c.args);
async function choose(label: string) {
  const row = [...el.querySelectorAll<HTMLElement>(".pl-row")].find((r) => r.textContent?.includes(label));
  if (!row) throw new Error(`no row ${label}: ${rows().join(" | ")}`);
  await act(async () => {
    row.click();
    await settle();
  });
}

beforeEach(() => {
  shell = installFakeShell();
  resetPrefsStoreForTests();
  resetPrefsStateForTests();
  resetWorkbenchForTests();
  localStorage.clear();
  closed = 0;
  clock = manualClock(1_000_000);
  setClock(clock);
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  setClock(null);
  while (undo.length) undo.pop()?.();
  vi.restoreAllMocks();
});

const withTerminal = () => setTabs((s) => newTerminal(s, ids, { cwd: "/w" }).state);

test("content search waits 140 ms after the last keystroke, needs 2 characters and keeps only the current answer", async () => {
  const answers: ((v: unknown) => void)[] = [];
  shell.bridge.on("fs_grep_interactive", () => new Promise((r) => answers.push(r)));
  await mount("content");
  expect(input().value).toBe("#");
  expect(texts(".pl-heading")).toEqual(["Contents"]);
  expect(input().placeholder).toBe("Find text in files...");

  await type("#a");
  await advance(1000);
  expect(messages()).toEqual(["Type at least 2 characters"]);
  expect(calls("fs_grep_interactive")).toEqual([]);

  await type("#ab");
  await advance(100);
  await type("#abc");
  await advance(139);
  expect(calls("fs_grep_interactive")).toEqual([]);
  expect(messages()).toEqual(["Searching..."]);
  await advance(1);
  expect(calls("fs_grep_interactive")).toEqual([{ pattern: "abc", root: "/w", maxResults: 80, workspace: { kind: "local" } }]);

  // A newer term while the answer is out: the older answer is dropped when it comes.
  await type("#abcd");
  await act(async () => {
    answers[0]?.({ hits: [{ path: "/w/old.ts", rel: "old.ts", line: 1, text: "old" }], truncated: false, files_scanned: 1 });
    await settle();
  });
  expect(rows()).toEqual([]);
  await advance(140);
  await act(async () => {
    answers[1]?.({ hits: [{ path: "/w/src/a.ts", rel: "src/a.ts", line: 12, text: "   const abcd = 1;  " }], truncated: false, files_scanned: 3 });
    await settle();
  });
  expect(rows()).toEqual(["const abcd = 1;src/a.ts:12"]);
});

test("a content hit opens its file by the path as found: a \\ is a character of a Linux file name", async () => {
  shell.bridge.on("fs_grep_interactive", () => ({ hits: [{ path: "/w/odd\\name.ts", rel: "odd\\name.ts", line: 3, text: "abc" }], truncated: false, files_scanned: 1 }));
  await mount("content");
  await type("#abc");
  await advance(140);
  await choose("odd\\name.ts:3");
  await advance(0);
  expect(wb().tabs.tabs.filter((t) => t.kind === "editor").map((t) => (t as { path: string }).path)).toEqual(["/w/odd\\name.ts"]);
});

test("content search: no root, no matches, and a failure with Retry that asks again at once", async () => {
  await mount("content", null);
  await type("#abc");
  expect(messages()).toEqual(["No workspace root"]);
  act(() => root.unmount());
  root = createRoot(el);

  let fail = true;
  shell.bridge.on("fs_grep_interactive", () => {
    if (fail) throw "walk failed";
    return { hits: [], truncated: false, files_scanned: 0 };
  });
  await mount("content");
  await type("#abc");
  await advance(140);
  expect(messages()).toEqual(["Search failed"]);
  expect(el.querySelector(".pl-message.pl-error")).not.toBeNull();
  expect(rows()).toEqual(["Retry"]);
  fail = false;
  await choose("Retry");
  expect(calls("fs_grep_interactive")).toHaveLength(2);
  expect(messages()).toEqual(["No matches"]);
  expect(closed).toBe(0);
});

test("history asks 80 ms after typing, lists the most recent for an empty term, and drops repeats", async () => {
  withTerminal();
  shell.bridge.on("history_list", (c) => (c.args?.query === "" ? ["ls", "git status", "ls", "make"] : ["git status"]));
  await mount();
  await type(">");
  expect(texts(".pl-heading")).toEqual(["Command history"]);
  await advance(79);
  expect(calls("history_list")).toEqual([]);
  await advance(1);
  expect(calls("history_list")).toEqual([{ query: "", limit: 60 }]);
  expect(rows()).toEqual(["ls", "git status", "make"]);
  await type(">git");
  await advance(80);
  expect(calls("history_list").at(-1)).toEqual({ query: "git", limit: 60 });
  expect(rows()).toEqual(["git status"]);
});

test("history: a failed call shows No history; without a terminal nothing is asked", async () => {
  withTerminal();
  shell.bridge.on("history_list", () => {
    throw "history unavailable";
  });
  await mount();
  await type(">x");
  await advance(80);
  expect(messages()).toEqual(["No history"]);
  act(() => root.unmount());
  root = createRoot(el);

  resetWorkbenchForTests();
  await mount();
  await type(">x");
  await advance(200);
  expect(messages()).toEqual(["Open a terminal to run history"]);
  expect(calls("history_list")).toHaveLength(1);
});

test("a command runs on the next turn after the palette closes and is remembered; the search commands only retype the field", async () => {
  const ran: string[] = [];
  undo.push(registerCommands([{ id: "settings.open", run: () => ran.push("settings") }]));
  await mount();
  expect(input().placeholder).toBe("Type a command, > for history, # to find in files");

  await type("find content");
  expect(highlighted()).toContain("Find content in files");
  await press("Enter");
  expect(input().value).toBe("#");
  expect(closed).toBe(0);
  expect(localStorage.getItem(MRU_KEY)).toBeNull();

  await type("open sett");
  expect(highlighted()).toContain("Open settings");
  await press("Enter");
  expect(closed).toBe(1);
  expect(ran).toEqual([]);
  await advance(0);
  expect(ran).toEqual(["settings"]);
  expect(readMru()).toEqual({ "settings.open": 1_000_000 });
});

test("a disabled command shows its reason and cannot run; the help list retypes its sigil", async () => {
  const ran: string[] = [];
  undo.push(registerCommands([{ id: "tab.close", run: () => ran.push("close") }]));
  withTerminal();
  await mount();
  await type("close tab");
  expect(highlighted()).toBe("Close tab or paneLast tab");
  await press("Enter");
  await advance(10);
  expect(ran).toEqual([]);
  expect(closed).toBe(0);

  await type("zzzzq");
  expect(messages()).toEqual(["No commands found. Type ? to see search modes."]);
  await type("?");
  expect(texts(".pl-heading")).toEqual(["Search modes"]);
  expect(rows()).toEqual([">Search command history", "#Find text in files"]);
  await press("ArrowDown");
  await press("Enter");
  expect(input().value).toBe("#");
});

test("the theme view previews the highlighted theme after 140 ms, Backspace on an empty field goes back and ends the preview", async () => {
  const previews: (string | null)[] = [];
  setThemeSource(() => [
    { id: "one", name: "First" },
    { id: "two", name: "Second" },
  ]);
  setThemePreview((id) => previews.push(id));
  await mount();
  await type("theme");
  await press("Enter");
  expect(texts(".pl-heading")).toEqual(["Themes"]);
  expect(input().value).toBe("");
  expect(input().placeholder).toBe("Search themes...");
  expect(rows()).toEqual(["Back", "First", "Second"]);

  await press("ArrowDown");
  await advance(100);
  await press("ArrowDown");
  await advance(139);
  expect(previews).toEqual([]);
  await advance(1);
  expect(previews).toEqual(["two"]);

  await type("sec");
  expect(rows()).toEqual(["Back", "Second"]);
  await type("");
  await press("Backspace");
  expect(previews.at(-1)).toBeNull();
  expect(texts(".pl-heading")).toContain("General");
  expect(input().value).toBe("");
  expect(readMru()).toEqual({});
});

test("the highlight moving back to Back ends the preview", async () => {
  const previews: (string | null)[] = [];
  setThemeSource(() => [{ id: "one", name: "First" }]);
  setThemePreview((id) => previews.push(id));
  await mount();
  await type("theme");
  await press("Enter");
  await press("ArrowDown");
  await advance(140);
  expect(previews).toEqual(["one"]);
  await press("ArrowUp");
  expect(highlighted()).toBe("Back");
  await advance(140);
  expect(previews).toEqual(["one", null]);
  expect(texts(".pl-heading")).toEqual(["Themes"]);
});

test("choosing a theme sets the themeId preference and closes; the current theme carries the tick", async () => {
  setThemeSource(() => [
    { id: "one", name: "First" },
    { id: "two", name: "Second" },
  ]);
  await initPrefs();
  await mount();
  await type("change theme");
  await press("Enter");
  await type("fir");
  await press("ArrowDown");
  expect(texts(".pl-tick")).toEqual([""]);
  await press("Enter");
  expect(closed).toBe(1);
  expect(shell.files.get("vorn-settings.json")?.get("themeId")).toBe("one");
  // The preference's change event reaches this window: the tick follows.
  expect(texts(".pl-tick")).toEqual(["✓"]);
});

test("closing hands the keyboard back to the field that had it", async () => {
  const field = document.createElement("input");
  document.body.appendChild(field);
  field.focus();
  await mount();
  expect(document.activeElement).toBe(input());
  act(() => root.unmount());
  root = createRoot(el);
  expect(document.activeElement).toBe(field);
  field.remove();
});
