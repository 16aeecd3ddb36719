// The file tree of one root against the in-memory back end: loading, watches and their release,
// change events, the remembered expansion of earlier roots, and the file operations.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { forgetExpandedForTests } from "../../src/explorer/memory";
import { createFileTree, WATCHLESS_POLL_MS, type FileTree } from "../../src/explorer/tree";
import { manualClock, setClock } from "../../src/lib/clock";
import { resetPrefsStateForTests, usePrefs } from "../../src/prefs/state";
import { useToasts } from "../../src/ui/toasts";
import { installFakeFs, settle, type FakeFs } from "./fake-fs";

const layout = () => ({
  "/r": ["src/", "docs/", "a.txt", ".env"],
  "/r/src": ["lib/", "main.ts"],
  "/r/src/lib": ["util.ts"],
  "/r/docs": ["guide.md"],
});

let fs: FakeFs;
let trees: FileTree[] = [];
const hooks = { onPathRenamed: vi.fn(), onPathDeleted: vi.fn() };

function open(root = "/r"): FileTree {
  const t = createFileTree(root, hooks);
  trees.push(t);
  return t;
}
const state = (t: FileTree) => t.store.getState();
const names = (t: FileTree, path: string) => {
  const n = state(t).nodes.get(path);
  return n?.status === "loaded" ? n.entries.map((e) => e.name) : n?.status;
};

beforeEach(() => {
  fs = installFakeFs(layout());
  resetPrefsStateForTests();
  forgetExpandedForTests();
  hooks.onPathRenamed.mockClear();
  hooks.onPathDeleted.mockClear();
  useToasts.setState({ toasts: [] });
});
afterEach(() => {
  for (const t of trees) t.dispose();
  trees = [];
  vi.restoreAllMocks();
});

describe("entering and leaving a root", () => {
  test("the root loads and is watched; leaving unwatches everything in one call", async () => {
    const t = open();
    expect(state(t).nodes.get("/r")).toEqual({ status: "loading" });
    await settle();
    expect(names(t, "/r")).toEqual(["docs", "src", "a.txt"]);
    t.expand("/r/src");
    t.expand("/r/src/lib");
    await settle();
    expect(fs.watches.add).toEqual([["/r"], ["/r/src"], ["/r/src/lib"]]);
    t.dispose();
    expect(fs.watches.remove).toEqual([["/r", "/r/src", "/r/src/lib"]]);
  });

  test("returning to a root among the last eight opens its folders again, watched in one call", async () => {
    const t = open();
    await settle();
    t.expand("/r/src");
    await settle();
    t.dispose();
    for (let i = 0; i < 7; i++) {
      fs.folders.set(`/o${i}`, ["x/"]);
      const o = open(`/o${i}`);
      o.expand(`/o${i}/x`);
      o.dispose();
    }
    fs.watches.add.length = 0;
    const back = open();
    expect([...state(back).expanded]).toEqual(["/r/src"]);
    expect(fs.watches.add).toEqual([["/r", "/r/src"]]);
    await settle();
    expect(names(back, "/r/src")).toEqual(["lib", "main.ts"]);
    back.dispose();

    // A ninth root pushes out the least recently used one.
    const o0 = open("/o0");
    expect([...state(o0).expanded]).toEqual(["/o0/x"]);
    o0.dispose();
    for (let i = 0; i < 8; i++) {
      fs.folders.set(`/n${i}`, ["y/"]);
      const n = open(`/n${i}`);
      n.expand(`/n${i}/y`);
      n.dispose();
    }
    expect([...state(open("/r")).expanded]).toEqual([]);
  });
});

describe("keeping current", () => {
  test("a change event reloads the parent; a vanished folder leaves with everything below it and its watches", async () => {
    const t = open();
    t.expand("/r/src");
    t.expand("/r/src/lib");
    await settle();
    fs.folders.set("/r", ["docs/", "a.txt"]);
    fs.folders.delete("/r/src");
    fs.folders.delete("/r/src/lib");
    fs.changed(["/r/src"]);
    await settle();
    expect(names(t, "/r")).toEqual(["docs", "a.txt"]);
    const s = state(t);
    expect([...s.nodes.keys()].filter((p) => p.startsWith("/r/src"))).toEqual([]);
    expect([...s.expanded]).toEqual([]);
    expect([...s.watched]).toEqual(["/r"]);
    expect(fs.watches.remove).toEqual([["/r/src", "/r/src/lib"]]);
  });

  test("each folder reloads once per event, and only loaded folders", async () => {
    const t = open();
    t.expand("/r/src");
    await settle();
    const before = fs.calls("fs_read_dir").length;
    fs.changed(["/r/src/main.ts", "/r/src/lib", "/r/src/new.ts", "/elsewhere/x"]);
    await settle();
    expect(fs.calls("fs_read_dir").slice(before).map((c) => c.args?.path)).toEqual(["/r/src"]);
  });

  test("a reload whose names, kinds and ignore flags are unchanged leaves the state alone", async () => {
    const t = open();
    await settle();
    const nodes = state(t).nodes;
    fs.bridge.on("fs_read_dir", () => [
      { name: "docs", kind: "dir", size: 9, mtime: 9, gitignored: false },
      { name: "src", kind: "dir", size: 9, mtime: 9, gitignored: false },
      { name: "a.txt", kind: "file", size: 99, mtime: 99, gitignored: false },
    ]);
    await t.refresh("/r");
    expect(state(t).nodes).toBe(nodes);
  });

  test("an answer overtaken by a newer read of the same folder is dropped", async () => {
    const t = open();
    await settle();
    const answers: ((v: unknown) => void)[] = [];
    fs.bridge.on("fs_read_dir", () => new Promise((r) => answers.push(r)));
    void t.refresh("/r");
    void t.refresh("/r");
    const entry = (name: string) => [{ name, kind: "file", size: 0, mtime: 0 }];
    answers[1]?.(entry("new.txt"));
    await settle();
    answers[0]?.(entry("old.txt"));
    await settle();
    expect(names(t, "/r")).toEqual(["new.txt"]);
  });

  test("showing hidden files reloads every loaded folder and keeps the expansion", async () => {
    const t = open();
    t.expand("/r/docs");
    await settle();
    usePrefs.setState({ showHidden: true });
    await settle();
    expect(names(t, "/r")).toEqual(["docs", "src", ".env", "a.txt"]);
    expect(fs.calls("fs_read_dir").slice(-2).map((c) => [c.args?.path, c.args?.showHidden])).toEqual([
      ["/r", true],
      ["/r/docs", true],
    ]);
    expect([...state(t).expanded]).toEqual(["/r/docs"]);
  });

  test("a folder that cannot be read holds its error text", async () => {
    const t = open("/missing");
    await settle();
    expect(state(t).nodes.get("/missing")).toEqual({ status: "error", message: "No such file or directory (os error 2): /missing" });
  });
});

describe("folders without change events", () => {
  let clock: ReturnType<typeof manualClock>;
  beforeEach(() => setClock((clock = manualClock())));
  afterEach(() => setClock(null));

  test("a folder the back end does not watch is read again while it is open, and no longer once closed", async () => {
    fs = installFakeFs({ "/r": ["build/", "a.txt"], "/r/build": ["out.js"] }, { unwatched: ["/r/build"] });
    const t = open();
    t.expand("/r/build");
    await settle();
    fs.folders.set("/r/build", ["out.js", "out.js.map"]);
    clock.advance(WATCHLESS_POLL_MS);
    await settle();
    expect(names(t, "/r/build")).toEqual(["out.js", "out.js.map"]);
    // Only that folder is read again: the watched root waits for its events.
    const reads = () => fs.calls("fs_read_dir").map((c) => c.args?.path);
    expect(reads().filter((p) => p === "/r")).toHaveLength(1);
    t.toggle("/r/build");
    const before = reads().length;
    clock.advance(WATCHLESS_POLL_MS * 3);
    await settle();
    expect(reads()).toHaveLength(before);
  });

  test("a tree under a linked path follows the events that name the canonical folders", async () => {
    fs = installFakeFs({ "/link": ["src/"], "/link/src": ["a.ts"] }, { links: { "/link": "/real", "/link/src": "/real/src" } });
    const t = open("/link");
    t.expand("/link/src");
    await settle();
    fs.folders.set("/link/src", ["a.ts", "b.ts"]);
    fs.changed(["/real/src/b.ts"]);
    await settle();
    expect(names(t, "/link/src")).toEqual(["a.ts", "b.ts"]);
    fs.folders.set("/link", ["src/", "new.md"]);
    fs.changed(["/real/new.md"]);
    await settle();
    expect(names(t, "/link")).toEqual(["src", "new.md"]);
  });

  test("Refresh on the root reads every open folder again", async () => {
    const t = open();
    t.expand("/r/src");
    t.expand("/r/src/lib");
    await settle();
    fs.folders.set("/r/src/lib", ["util.ts", "more.ts"]);
    await t.refresh("/r");
    await settle();
    expect(names(t, "/r/src/lib")).toEqual(["more.ts", "util.ts"]);
  });
});

describe("file operations", () => {
  test("renaming to blanks or to the same name sends nothing; a new name renames within the parent", async () => {
    const t = open();
    t.expand("/r/src");
    await settle();
    for (const name of ["   ", "main.ts", " main.ts "]) {
      t.beginRename("/r/src/main.ts");
      await t.commitRename(name);
    }
    expect(fs.calls("fs_rename")).toEqual([]);
    t.beginRename("/r/src/main.ts");
    await t.commitRename(" index.ts ");
    expect(fs.calls("fs_rename").map((c) => [c.args?.from, c.args?.to])).toEqual([["/r/src/main.ts", "/r/src/index.ts"]]);
    expect(hooks.onPathRenamed).toHaveBeenCalledWith("/r/src/main.ts", "/r/src/index.ts");
    expect(state(t).renaming).toBeNull();
  });

  test("a move onto a folder that holds the name is skipped with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fs.folders.set("/r/docs", ["guide.md", "a.txt"]);
    const t = open();
    t.expand("/r/docs");
    await settle();
    await t.movePath("/r/a.txt", "/r/docs");
    expect(fs.calls("fs_rename")).toEqual([]);
    expect(warn).toHaveBeenCalledWith('move skipped: "a.txt" already exists in /r/docs');
    await t.movePath("/r/a.txt", "/r/src");
    expect(fs.calls("fs_rename").map((c) => [c.args?.from, c.args?.to])).toEqual([["/r/a.txt", "/r/src/a.txt"]]);
    expect(hooks.onPathRenamed).toHaveBeenCalledWith("/r/a.txt", "/r/src/a.txt");
  });

  test("creating expands the parent, trims the name, and a refusal is only logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = open();
    await settle();
    t.beginCreate("/r/src", "dir");
    expect(state(t).pendingCreate).toEqual({ parentPath: "/r/src", kind: "dir" });
    expect(state(t).expanded.has("/r/src")).toBe(true);
    fs.bridge.on("fs_create_dir", () => Promise.reject("already exists: /r/src/lib"));
    await t.commitCreate(" lib ");
    expect(fs.calls("fs_create_dir").map((c) => c.args?.path)).toEqual(["/r/src/lib"]);
    expect(error).toHaveBeenCalledWith("fs_create_dir failed:", "already exists: /r/src/lib");
    expect(state(t).pendingCreate).toBeNull();
    t.beginCreate("/r", "file");
    await t.commitCreate("");
    expect(fs.calls("fs_create_file")).toEqual([]);
  });

  test("delete tells the window and reloads the parent", async () => {
    const t = open();
    await settle();
    fs.bridge.on("fs_delete", () => {
      fs.folders.set("/r", ["docs/", "src/", ".env"]);
      return null;
    });
    await t.deletePath("/r/a.txt");
    expect(hooks.onPathDeleted).toHaveBeenCalledWith("/r/a.txt");
    expect(names(t, "/r")).toEqual(["docs", "src"]);
  });

  test("a failed copy of dropped files shows its error", async () => {
    const t = open();
    await settle();
    fs.bridge.on("fs_copy", () => Promise.reject("already exists: /r/a.txt"));
    await t.copyInto(["/tmp/a.txt"], "/r");
    expect(fs.calls("fs_copy").map((c) => [c.args?.sources, c.args?.destDir])).toEqual([[["/tmp/a.txt"], "/r"]]);
    expect(useToasts.getState().toasts.map((x) => [x.kind, x.text])).toEqual([["error", "Copy failed: already exists: /r/a.txt"]]);
  });
});
