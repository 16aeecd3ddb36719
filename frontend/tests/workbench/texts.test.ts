// Dialog texts, clamps, icon lookup, shell quoting and shortcut matching.
import { describe, expect, test } from "vitest";

import { cdLine, quotePath, quotePaths, shellFlavor } from "../../src/lib/shell-quote";
import { deleteSpaceDialog } from "../../src/spaces/dialogs";
import { createIconLookup, suffixes } from "../../src/ui/fileIcons";
import { deletedFilesDialog, quitDialog, unsavedDialog } from "../../src/workbench/dialogs";
import { allShortcuts } from "../../src/app/shortcuts";
import { findShortcut, formatBinding, type KeyPress } from "../../src/workbench/shortcuts";
import { changeBadge, clampZoom, sidebarWidth, zoomIn, zoomOut } from "../../src/workbench/layout";

describe("dialog texts", () => {
  test.each([
    [2, true, "A process is still running and 2 files have unsaved changes. Quitting will terminate it and discard the changes."],
    [1, false, "1 file has unsaved changes. Quitting will discard them."],
    [3, false, "3 files have unsaved changes. Quitting will discard them."],
    [0, true, "A process is still running in a terminal. Quitting will terminate it."],
  ])("quitting with %i dirty editors and running=%s", (dirty, running, text) => {
    expect(quitDialog(dirty, running)).toEqual({ title: "Quit Vorn?", message: text, confirm: "Quit Anyway", cancel: "Cancel" });
  });

  test("nothing to ask means no dialog", () => {
    expect(quitDialog(0, false)).toBeNull();
    expect(deleteSpaceDialog("Work", 0, false)).toBeNull();
  });

  test.each([
    [unsavedDialog("a.ts").message, '"a.ts" has unsaved changes. Close anyway?'],
    [unsavedDialog("").message, "This file has unsaved changes. Close anyway?"],
    [deletedFilesDialog(["a.ts"]).message, '"a.ts" has unsaved changes. The file has been deleted. Close anyway?'],
    [deletedFilesDialog([null]).message, "This file has unsaved changes. The file has been deleted. Close anyway?"],
    [deletedFilesDialog(["a", "b"]).message, "2 files have unsaved changes. They have been deleted. Close all anyway?"],
    [deleteSpaceDialog("Work", 1, true)?.message, 'A process is still running and 1 file has unsaved changes in "Work". Deleting the space will terminate it and discard the changes.'],
    [deleteSpaceDialog("Work", 0, true)?.message, 'A process is still running in a terminal of "Work". Deleting the space will terminate it.'],
  ])("%j", (actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe("clamps", () => {
  test.each([
    [null, 260],
    ["abc", 260],
    ["1000", 480],
    ["100", 220],
    ["300.6", 301],
    [300, 300],
  ])("side-bar width %j is %i", (stored, width) => {
    expect(sidebarWidth(stored)).toBe(width);
  });

  test("zoom steps stay within 0.5..2 at two decimals", () => {
    expect(zoomIn(1.95)).toBe(2);
    expect(zoomOut(0.55)).toBe(0.5);
    expect(zoomIn(1)).toBe(1.1);
    expect(clampZoom(1.234)).toBe(1.23);
    expect(clampZoom("x")).toBe(1);
  });

  test.each([
    [0, ""],
    [7, "7"],
    [99, "99"],
    [100, "99+"],
  ])("badge for %i changes is %j", (n, text) => {
    expect(changeBadge(n)).toBe(text);
  });
});

describe("file icons", () => {
  const set = {
    icons: {
      file: { body: "<g id='file'/>" },
      folder: { body: "<g id='folder'/>" },
      "folder-open": { body: "<g id='folder-open'/>" },
      "folder-src": { body: "<g id='src'/>" },
      "folder-src-open": { body: "<g id='src-open'/>" },
      typescript: { body: "<g id='ts'/>" },
      "test-ts": { body: "<g id='test-ts'/>" },
      nodejs: { body: "<g id='node'/>", width: 24, height: 24 },
      python: { body: "<g id='py'/>" },
    },
    aliases: { npm: { parent: "nodejs" } },
  };
  const assoc = {
    fileNames: { "package.json": "npm" },
    fileExtensions: { "test.ts": "test_ts", ts: "typescript", lock: "missing-icon" },
    languageIds: { python: "python" },
    folderNames: { src: "folder-src" },
  };
  const icons = createIconLookup(set, assoc);
  const idOf = (url: string) => /id='([^']+)'/.exec(decodeURIComponent(url))?.[1] ?? "";

  test.each([
    ["Package.JSON", "node"], // a whole-name association, through an alias
    ["a.test.ts", "test-ts"], // the longest suffix first; underscores read as hyphens
    ["b.ts", "ts"],
    ["main.py", "py"], // no extension association: the suffix's language
    ["yarn.lock", "file"], // an association whose icon is missing falls through
    ["Makefile", "file"],
    ["trailing.", "file"],
  ])("%s shows %s", (name, id) => {
    expect(idOf(icons.fileIcon(name))).toBe(id);
  });

  test("folders, open or closed, and the data URL form", () => {
    expect(idOf(icons.folderIcon("SRC", true))).toBe("src-open");
    expect(idOf(icons.folderIcon("docs", false))).toBe("folder");
    const url = icons.fileIcon("package.json");
    expect(url.startsWith("data:image/svg+xml;utf8,")).toBe(true);
    expect(decodeURIComponent(url)).toContain('viewBox="0 0 24 24"');
    expect(icons.iconUrl("nope")).toBe("");
    // A set whose plain folder is "folder-base", as the published one, still draws every folder.
    const base = createIconLookup({ icons: { "folder-base": { body: "<g id='base'/>" }, "folder-base-open": { body: "<g id='base-open'/>" } } }, assoc);
    expect([idOf(base.folderIcon("docs", false)), idOf(base.folderIcon("src", true))]).toEqual(["base", "base-open"]);
    expect(suffixes("a.test.ts")).toEqual(["test.ts", "ts"]);
  });
});

describe("shell quoting", () => {
  test.each([
    ["/home/u/proj", "posix", "/home/u/proj"],
    ["/home/u/my dir", "posix", "'/home/u/my dir'"],
    ["/tmp/it's", "posix", "'/tmp/it'\\''s'"],
    ["/tmp/a\\b", "posix", "'/tmp/a\\b'"], // a backslash is a name character here: quoted
    ["/tmp/$(rm -rf ~)", "posix", "'/tmp/$(rm -rf ~)'"],
    ["", "posix", "''"],
    ["/tmp/it's\\", "fish", "'/tmp/it\\'s\\\\'"],
    ["/a/b_c@d%e+f=g:h,i.j-k", "fish", "/a/b_c@d%e+f=g:h,i.j-k"],
  ] as const)("%j for %s is %s", (path, flavor, quoted) => {
    expect(quotePath(path, flavor)).toBe(quoted);
  });

  test.each(["/tmp/a\u0015b", "/tmp/a\nb", "/tmp/\u007f", "/tmp/\u009b31m", "/tmp/\u0000"])(
    "%j holds a control character and is refused",
    (path) => {
      expect(quotePath(path)).toBeNull();
      expect(quotePaths(["/ok", path])).toBeNull();
      expect(cdLine(path)).toBeNull();
    },
  );

  test("drops and cd lines", () => {
    expect(quotePaths(["/a b", "/c"])).toBe("'/a b' /c");
    expect(cdLine("/my dir")).toBe("cd '/my dir'\r");
    expect([shellFlavor("/usr/bin/fish"), shellFlavor("zsh"), shellFlavor(null)]).toEqual(["fish", "posix", "posix"]);
  });
});

describe("shortcuts", () => {
  const table = allShortcuts(false);
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });

  test("the table holds 44 shortcuts, 43 of them the workbench's", () => {
    expect(table).toHaveLength(44);
    expect(table.filter((d) => d.id !== "explorer.search")).toHaveLength(43);
  });

  test.each([
    [press("P", { ctrlKey: true, shiftKey: true }), "commandPalette.content"],
    [press("5", { ctrlKey: true }), "tab.selectByIndex"],
    [press("0", { ctrlKey: true }), "view.zoomReset"],
    [press("«", { altKey: true, code: "Backslash" }), "editor.aiComplete"],
    [press("ArrowDown", { ctrlKey: true, repeat: true }), "blocks.next"],
    [press("t", { ctrlKey: true, repeat: true }), null],
    [press("5", { ctrlKey: true, shiftKey: true }), null],
    // With Shift held a US layout types "}", "{" and '"' on the keys of ], [ and '.
    [press("}", { ctrlKey: true, shiftKey: true, code: "BracketRight" }), "space.next"],
    [press("{", { ctrlKey: true, shiftKey: true, code: "BracketLeft" }), "space.prev"],
    [press('"', { ctrlKey: true, shiftKey: true, code: "Quote" }), "view.zenMode"],
    // A letter typed with Shift is that letter, whatever key typed it (here the Q of a French layout).
    [press("Q", { ctrlKey: true, shiftKey: true, code: "KeyA" }), null],
  ])("%j triggers %s", (e, id) => {
    expect(findShortcut(table, {}, e)?.id ?? null).toBe(id);
  });

  test("an empty override unassigns; a recorded one replaces the defaults", () => {
    expect(findShortcut(table, { "tab.new": [] }, press("t", { ctrlKey: true }))).toBeNull();
    const o = { "tab.new": [{ key: "A", ctrl: true, shift: true }] };
    expect(findShortcut(table, o, press("a", { ctrlKey: true, shiftKey: true }))?.id).toBe("tab.new");
    expect(formatBinding({ key: "ArrowLeft", ctrl: true, alt: true }, false)).toEqual(["Ctrl", "Alt", "←"]);
    expect(formatBinding({ key: "p", meta: true, shift: true }, true)).toEqual(["⇧", "⌘", "P"]);
  });
});
