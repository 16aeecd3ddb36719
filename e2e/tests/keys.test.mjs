// Keys go where the focus is, under real key presses in the real window: with an editor tab open,
// undo, redo and completion keys typed into other fields belong to those fields and leave the file
// on disk alone; the source-control panel's own keys and the editor's (vim's too) win over the
// workbench's; a hand-edited shortcut without a key breaks no other shortcut.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";

import { Key, openSettings, startVorn } from "../lib/driver.mjs";
import { chooseTab, editorText, tabView } from "../lib/tabs.mjs";

const out = new URL("../out/", import.meta.url);
const work = realpathSync(mkdtempSync(join(tmpdir(), "vorn-keys-")));
const file = (name) => join(work, name);
const git = (...args) => execFileSync("git", args, { cwd: work, encoding: "utf8", stdio: ["pipe", "pipe", "pipe"] });

let vorn;
let s;
let main;

before(async () => {
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Test Person");
  git("config", "user.email", "test@example.org");
  writeFileSync(file("a.txt"), "alpha\n");
  writeFileSync(file("vim.txt"), "one two\n");
  git("add", ".");
  git("commit", "-q", "-m", "first");
  writeFileSync(file("new.txt"), "new\n");
  mkdirSync(out, { recursive: true });
  vorn = await startVorn({ args: [file("a.txt"), file("vim.txt")] });
  s = vorn.session;
  main = (await s.windowHandles())[0];
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(".wb-tab-label")].some((l) => l.textContent === "vim.txt");`), { timeout: 30000 });
  await s.writePref("editorAutoSave", true);
  await s.writePref("editorAutoSaveDelay", 100);
});
after(async () => {
  await vorn?.stop();
  rmSync(work, { recursive: true, force: true });
});

// A case that failed leaves no dialog or palette open over the next one.
afterEach(async () => {
  for (let i = 0; i < 3 && (await exists(".wb-overlay")); i++) await s.chord(Key.Escape);
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const exists = async (selector) => (await count(selector)) > 0;
const value = (selector) => s.execute(`return document.querySelector(arguments[0])?.value ?? null;`, [selector]);
const focused = (selector) => s.execute(`return !!document.activeElement?.matches(arguments[0]);`, [selector]);
const keys = (text) => s.actions([{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
const sidebarOpen = () => s.execute(`const el = document.querySelector(".wb-sidebar"); return !!el && el.getBoundingClientRect().width > 40;`);
const disk = (name) => readFileSync(file(name), "utf8");
// Opens the editor tab of a file with the caret at the start of its text; answers the tab's id.
async function editorAtStart(name) {
  const id = await chooseTab(s, name);
  await s.waitFor(() => exists(`${tabView(id)} .cm-content`));
  await s.click(`${tabView(id)} .cm-line`);
  await s.chord(Key.Ctrl, "\uE011");
  return id;
}

// Chooses an entry of the title bar's New tab menu.
async function newTabMenu(label) {
  await s.click(".wb-newtab");
  await s.waitFor(() => exists(".wb-menu"));
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith(arguments[0])).click(); return true;`, [label]);
}

// Types into a field with the focus, and waits until the field shows it; answers the field's text
// before and after.
async function typeIn(selector, text) {
  await s.waitFor(() => focused(selector));
  const was = await value(selector);
  await keys(text);
  const now = await s.waitFor(async () => {
    const v = await value(selector);
    return v?.includes(text) && v;
  });
  return [was, now];
}

test("with an editor tab active, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y in other fields edit those fields, never the file", async () => {
  const id = await editorAtStart("a.txt");
  await keys("X");
  await s.waitFor(async () => disk("a.txt") === "Xalpha\n");
  const editorUnchanged = async () => assert.equal(await editorText(s, id), "Xalpha\n");

  // Each field: how it opens, its selector, how it closes.
  const fields = [
    ["the new-file dialog", () => newTabMenu("Editor"), ".wb-dialog .wb-field", () => s.chord(Key.Escape)],
    ["the palette", () => s.chord(Key.Ctrl, Key.Shift, "k"), ".pl-input", () => s.chord(Key.Escape)],
    ["the editor's search box", async () => (await s.click(`${tabView(id)} .cm-line`), s.chord(Key.Ctrl, "f")), `${tabView(id)} .cm-search input[name=search]`, () => s.chord(Key.Escape)],
    ["the commit message", () => s.click('.wb-switch[title="Source Control"]'), ".scm-message", () => s.click('.wb-switch[title="Files"]')],
  ];
  for (const [what, open, field, close] of fields) {
    await open();
    await s.waitFor(() => exists(field), { timeout: 5000 }).catch(async () => {
      writeFileSync(new URL("keys-debug.png", out), await s.screenshot());
      assert.fail(`${what} did not open; focus: ${await s.execute("return document.activeElement?.outerHTML.slice(0, 200)")}`);
    });
    await s.click(field);
    const [was, typed] = await typeIn(field, "abc");
    // One step a typed letter: three undo what was typed, three redo it.
    const settles = async (keys, expected) => {
      for (const k of keys) await s.chord(Key.Ctrl, ...k);
      await s.waitFor(async () => (await value(field)) === expected, { timeout: 5000 }).catch(async () =>
        assert.fail(`${keys.map((k) => k.join("+")).join(", ")} in ${what} left ${await value(field)}, not ${expected}`),
      );
    };
    await settles([["z"], ["z"], ["z"]], was);
    await settles([[Key.Shift, "z"], [Key.Shift, "z"], [Key.Shift, "z"]], typed);
    await settles([["z"], ["y"]], typed);
    // Ctrl+Space and Alt+\ open no completion in the editor: the next key still lands in the field.
    await s.chord(Key.Ctrl, " ");
    await s.chord(Key.Alt, "\\");
    await keys("q");
    await s.waitFor(async () => (await value(field))?.includes("q"), { timeout: 5000 }).catch(() => assert.fail(`the keys left ${what}`));
    assert.equal(await exists(`${tabView(id)} .cm-tooltip-autocomplete`), false, what);
    await editorUnchanged();
    await close();
  }
  writeFileSync(new URL("keys-fields.png", out), await s.screenshot());
  assert.equal(disk("a.txt"), "Xalpha\n");
  // In the editor the keys undo the file.
  await s.click(`${tabView(id)} .cm-line`);
  await s.chord(Key.Ctrl, "z");
  await s.waitFor(async () => disk("a.txt") === "alpha\n");
});

test("the commit box's Ctrl+G generates, the change list's Ctrl+R refreshes, the editor's Ctrl+G goes to a line", async () => {
  await s.click('.wb-switch[title="Source Control"]');
  await s.waitFor(() => exists(".scm-message"));
  await s.click(".scm-message");
  await s.chord(Key.Ctrl, "g");
  // Nothing is staged: the panel says so, and it is still there.
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".scm-notice-error")?.textContent ?? "";`)) === "Stage changes to generate a commit message");
  assert.equal(await sidebarOpen(), true);

  // The list takes the focus from a click on its free space.
  await s.waitFor(() => exists(`.scm-row[data-path="new.txt"]`));
  const list = await s.rect(".scm-list");
  await s.clickAt({ x: list.cx, y: list.y + list.height - 4 });
  await s.waitFor(() => focused(".scm-list"));
  const tabs = await count(".wb-titlebar .wb-tab");
  git("add", "new.txt");
  await s.chord(Key.Ctrl, "r");
  await s.waitFor(() => s.execute(`return document.querySelector('.scm-row[data-path="new.txt"]')?.dataset.check === "checked";`));
  assert.equal(await count(".wb-titlebar .wb-tab"), tabs);
  assert.equal(await exists(".wb-chip-private"), false);

  const id = await editorAtStart("a.txt");
  await s.chord(Key.Ctrl, "g");
  await s.waitFor(() => exists(`${tabView(id)} .cm-panel input[name=line]`));
  assert.equal(await sidebarOpen(), true);
  await s.chord(Key.Escape);
});

test("in vim mode Ctrl+R redoes, and Ctrl+D, E, B, F, I, [ and ] stay in the editor", async () => {
  assert.equal(await s.writePref("vimMode", true), true);
  const id = await chooseTab(s, "vim.txt");
  await s.waitFor(() => exists(`${tabView(id)} .cm-fat-cursor, ${tabView(id)} .cm-vimMode`));
  await s.click(`${tabView(id)} .cm-line`);
  const tabs = await count(".wb-titlebar .wb-tab");
  const sidebar = await sidebarOpen();
  await keys("0x");
  await s.waitFor(async () => (await editorText(s, id)) === "ne two\n", { timeout: 5000 }).catch(async () => assert.fail(`vim shows ${JSON.stringify(await editorText(s, id))}`));
  await keys("u");
  await s.waitFor(async () => (await editorText(s, id)) === "one two\n");
  await s.chord(Key.Ctrl, "r");
  await s.waitFor(async () => (await editorText(s, id)) === "ne two\n", { timeout: 5000 }).catch(() => assert.fail("Ctrl+R did not redo"));
  // Ctrl+[ and Ctrl+] would move between panes, which an editor tab has not; the others would open
  // the new-file dialog, toggle the side bar, open the search or the settings.
  for (const k of ["d", "e", "b", "f", "i", "[", "]"]) await s.chord(Key.Ctrl, k);
  // Still vim's, in normal mode: "x" deletes the first letter.
  await keys("gg0x");
  await s.waitFor(async () => (await editorText(s, id)).startsWith("e two\n"), { timeout: 5000 }).catch(async () => assert.fail(`vim shows ${JSON.stringify(await editorText(s, id))}`));
  assert.equal(await count(".wb-titlebar .wb-tab"), tabs);
  assert.equal(await sidebarOpen(), sidebar);
  assert.equal(await exists(".wb-dialog"), false);
  assert.equal(await exists(`${tabView(id)} .cm-search`), false);
  assert.equal((await s.windowHandles()).length, 1);
  await s.waitFor(async () => disk("vim.txt").startsWith("e two\n"));
  assert.equal(await s.writePref("vimMode", false), true);
});

test("a shortcut entry without a key is dropped: the other shortcuts work and the Shortcuts tab lists them with their contexts", async () => {
  assert.equal(await s.writePref("shortcuts", { "tab.newPreview": [{ ctrl: true }], "tab.newBlock": [{ key: "F8" }] }), true);
  await chooseTab(s, "a.txt");
  await s.chord(Key.Ctrl, Key.Shift, "k");
  await s.waitFor(() => exists(".pl-input"), { timeout: 5000 }).catch(() => assert.fail("Ctrl+Shift+K opened no palette"));
  await s.chord(Key.Escape);
  await s.waitFor(async () => !(await exists(".pl-input")));
  const previews = await count(".wb-titlebar .wb-tab");
  await s.chord(Key.Ctrl, Key.Shift, "o");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === previews + 1);

  await openSettings(s, main, "shortcuts");
  await s.waitFor(() => exists('[data-shortcut="tab.newPreview"]'));
  const row = (id) =>
    s.execute(
      `const r = document.querySelector('[data-shortcut="' + arguments[0] + '"]');
       return [[...r.querySelectorAll(".st-chips kbd")].map((k) => k.textContent).join(" "), r.querySelector(".st-when")?.textContent ?? null];`,
      [id],
    );
  assert.deepEqual(await row("tab.newPreview"), ["Ctrl Shift O", "Workbench"]);
  assert.deepEqual(await row("tab.newBlock"), ["F8", "Workbench"]);
  assert.deepEqual(await row("commandPalette.open"), ["Ctrl Shift K", "Everywhere"]);
  assert.deepEqual(await row("editor.undo"), ["Ctrl Z", "Editor"]);
  writeFileSync(new URL("keys-shortcuts-tab.png", out), await s.screenshot());
  await s.switchTo(main);
  await s.invoke("plugin:window|close", { label: "settings" });
  await s.waitFor(async () => (await s.windowHandles()).length === 1);
});
