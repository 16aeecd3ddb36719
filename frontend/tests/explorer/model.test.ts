// The explorer's pure parts: path texts, the rows it draws, the keys that move through them, drop
// targets, and the git letters.
import { describe, expect, test } from "vitest";

import { dropTarget, pagePoint } from "../../src/explorer/drag";
import { fileLetter, gitLetters, letterOf, repoApplies, type ChangedFile } from "../../src/explorer/git";
import { stemEnd } from "../../src/explorer/NameField";
import { join, parent, relative } from "../../src/explorer/paths";
import { buildRows, keyAction, type Row } from "../../src/explorer/rows";
import type { FolderState, TreeState } from "../../src/explorer/tree";
import type { DirEntry } from "../../src/frame/calls";

test.each([
  ["join", join("/r", "a"), "/r/a"],
  ["join under /", join("/", "a"), "/a"],
  ["join after a slash", join("/r/", "a"), "/r/a"],
  ["parent", parent("/r/a/b"), "/r/a"],
  ["parent of a top folder", parent("/r"), "/"],
  ["parent without a slash", parent("r"), "/"],
  ["relative of the root", relative("/r", "/r"), "."],
  ["relative below", relative("/r", "/r/a/b"), "a/b"],
  ["relative of a sibling with the root's prefix", relative("/r", "/rx/a"), "/rx/a"],
  ["relative under /", relative("/", "/a"), "a"],
])("%s", (_name, got, want) => expect(got).toBe(want));

test.each([
  ["main.ts", 4],
  ["archive.tar.gz", 11],
  [".env", 4],
  ["Makefile", 8],
])("the name field first selects %s up to %i", (name, end) => expect(stemEnd(name)).toBe(end));

const e = (name: string, kind: DirEntry["kind"] = "file", gitignored = false): DirEntry => ({ name, kind, size: 0, mtime: 0, gitignored });
const loaded = (...entries: DirEntry[]): FolderState => ({ status: "loaded", entries });

function tree(o: Partial<TreeState> = {}): Pick<TreeState, "nodes" | "expanded" | "pendingCreate" | "renaming"> {
  return {
    nodes: new Map<string, FolderState>([
      ["/r", loaded(e("out", "dir", true), e("src", "dir"), e("a.txt"))],
      ["/r/out", loaded(e("bin", "dir"), e("x.o"))],
      ["/r/src", loaded(e("main.ts"))],
    ]),
    expanded: new Set(["/r/out", "/r/src"]),
    pendingCreate: null,
    renaming: null,
    ...o,
  };
}
const show = (rows: Row[]) =>
  rows.map((r) => {
    const pad = "  ".repeat(r.depth);
    if (r.kind === "entry") return `${pad}${r.entry.name}${r.ignored ? " (ignored)" : ""}`;
    if (r.kind === "rename") return `${pad}[rename ${r.entry.name}]`;
    if (r.kind === "create") return `${pad}[new ${r.createKind}]`;
    if (r.kind === "error") return `${pad}! ${r.message}`;
    return `${pad}…`;
  });

describe("rows", () => {
  test("depth first, ignored below an ignored folder, the create field first under its folder", () => {
    const rows = buildRows(tree({ pendingCreate: { parentPath: "/r/src", kind: "file" }, renaming: "/r/a.txt" }), "/r");
    expect(show(rows)).toEqual(["out (ignored)", "  bin (ignored)", "  x.o (ignored)", "src", "  [new file]", "  main.ts", "[rename a.txt]"]);
  });

  test("a folder still loading or failed shows one row in place of its entries; the root shows none", () => {
    const t = tree();
    const nodes = new Map(t.nodes);
    nodes.set("/r/src", { status: "error", message: "Permission denied (os error 13)" });
    nodes.delete("/r/out");
    expect(show(buildRows({ ...t, nodes }, "/r"))).toEqual(["out (ignored)", "  …", "src", "  ! Permission denied (os error 13)", "a.txt"]);
    expect(buildRows({ ...t, nodes: new Map([["/r", { status: "loading" }]]) }, "/r")).toEqual([]);
  });

  const rows = buildRows(tree({ expanded: new Set(["/r/src"]) }), "/r");
  const expanded = new Set(["/r/src"]);
  test.each<[string, string | null, string, unknown]>([
    ["down from nothing", null, "ArrowDown", { kind: "select", path: "/r/out" }],
    ["up from nothing", null, "ArrowUp", { kind: "select", path: "/r/a.txt" }],
    ["down at the end stays", "/r/a.txt", "ArrowDown", { kind: "select", path: "/r/a.txt" }],
    ["up at the top stays", "/r/out", "ArrowUp", { kind: "select", path: "/r/out" }],
    ["right on a collapsed folder expands it", "/r/out", "ArrowRight", { kind: "toggle", path: "/r/out" }],
    ["right on an expanded folder moves on", "/r/src", "ArrowRight", { kind: "select", path: "/r/src/main.ts" }],
    ["left on an expanded folder collapses it", "/r/src", "ArrowLeft", { kind: "toggle", path: "/r/src" }],
    ["left inside a folder selects it", "/r/src/main.ts", "ArrowLeft", { kind: "select", path: "/r/src" }],
    ["left never selects the root", "/r/a.txt", "ArrowLeft", { kind: "none" }],
    ["Enter on a folder toggles", "/r/out", "Enter", { kind: "toggle", path: "/r/out" }],
    ["Enter on a file opens", "/r/src/main.ts", "Enter", { kind: "open", path: "/r/src/main.ts" }],
  ])("key: %s", (_name, selected, key, want) => expect(keyAction(rows, selected, key, expanded, "/r", parent)).toEqual(want));
});

describe("drop targets", () => {
  test.each<[string, { path: string; isDir: boolean } | null, string | null, string | null]>([
    ["a folder", { path: "/r/src", isDir: true }, "/r/a.txt", "/r/src"],
    ["a file gives its folder", { path: "/r/src/main.ts", isDir: false }, "/r/a.txt", "/r/src"],
    ["no entry gives the root", null, "/r/src/main.ts", "/r"],
    ["onto itself", { path: "/r/src", isDir: true }, "/r/src", null],
    ["onto its own subfolder", { path: "/r/src/lib", isDir: true }, "/r/src", null],
    ["onto its current folder", { path: "/r", isDir: true }, "/r/a.txt", null],
    ["the root for a top entry", null, "/r/a.txt", null],
    ["from the desktop onto a file row", { path: "/r/src/main.ts", isDir: false }, null, "/r/src"],
  ])("%s", (_name, hovered, source, want) => expect(dropTarget(hovered, "/r", source)).toBe(want));

  test("a position beyond the window is in device pixels", () => {
    const view = { width: 800, height: 600, ratio: 2 };
    expect(pagePoint({ x: 1000, y: 300 }, view)).toEqual({ x: 500, y: 150 });
    expect(pagePoint({ x: 400, y: 300 }, view)).toEqual({ x: 400, y: 300 });
  });
});

describe("git letters", () => {
  const f = (path: string, index: string, work: string, o: Partial<ChangedFile> = {}): ChangedFile => ({
    path,
    indexStatus: index,
    worktreeStatus: work,
    staged: index !== " " && index !== "?",
    unstaged: work !== " ",
    untracked: index === "?",
    ...o,
  });
  test.each<[string, ChangedFile, string]>([
    ["untracked", f("a", "?", "?"), "U"],
    ["conflict in either column", f("a", "M", "U"), "U"],
    ["unstaged change wins over staged", f("a", "A", "M"), "M"],
    ["staged only", f("a", "A", " "), "A"],
    ["unstaged with a blank work-tree code uses the index", f("a", "D", " ", { unstaged: true }), "D"],
    ["rename", f("a", "R", " "), "R"],
    ["copy reads as rename", f("a", "C", " "), "R"],
    ["type change reads as modified", f("a", "T", " "), "M"],
  ])("%s", (_name, file, letter) => expect(fileLetter(file)).toBe(letter));

  test("folders take the letter of highest priority below them", () => {
    const letters = gitLetters([f("src/a.ts", "D", " "), f("src/lib/b.ts", "A", " "), f("src/lib/c.ts", "?", "?"), f("docs/x.md", "R", " ")]);
    expect(Object.fromEntries(letters)).toEqual({ "src/a.ts": "D", "src/lib/b.ts": "A", "src/lib/c.ts": "U", src: "U", "src/lib": "U", "docs/x.md": "R", docs: "R" });
  });

  test("a \\ in a git path is a character of the file's name, not a folder", () => {
    const letters = gitLetters([f("src/a\\b.ts", " ", "M")]);
    expect(Object.fromEntries(letters)).toEqual({ "src/a\\b.ts": "M", src: "M" });
    expect(letterOf(letters, "/w/src/a\\b.ts", { repoRoot: "/w", root: "/w", canonical: null })).toBe("M");
    expect(repoApplies("/w/a\\b", "/w/a", null)).toBe(false);
  });

  test("the repository must meet the root; entries are looked up from the first base that holds them", () => {
    expect(repoApplies("/w/repo/", "/w/repo", null)).toBe(true);
    expect(repoApplies("/w", "/w/repo/sub", null)).toBe(true);
    expect(repoApplies("/w/repo/inner", "/w/repo", null)).toBe(true);
    expect(repoApplies("/data/repo", "/home/u/link", "/data/repo")).toBe(true);
    expect(repoApplies("/w/other", "/w/repo", null)).toBe(false);
    const letters = gitLetters([f("sub/a.ts", " ", "M")]);
    expect(letterOf(letters, "/w/sub/a.ts", { repoRoot: "/w", root: "/w/sub", canonical: null })).toBe("M");
    expect(letterOf(letters, "/w/sub", { repoRoot: "/w", root: "/w/sub", canonical: null })).toBe("M");
    expect(letterOf(letters, "/w/subway", { repoRoot: "/w/", root: "/w/sub", canonical: null })).toBeUndefined();
  });
});
