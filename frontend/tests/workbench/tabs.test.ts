import { describe, expect, test } from "vitest";

import { explorerRoot, inheritedDir, tabHint, tabLabel, windowTitle } from "../../src/workbench/labels";
import { leaves } from "../../src/workbench/paneTree";
import {
  activate,
  canClose,
  closeAiDiff,
  closeLeaf,
  emptyTabs,
  idCounter,
  newTerminal,
  openAiDiff,
  openFile,
  openGitDiff,
  removeTab,
  reorder,
  setMarkdownView,
  splitActivePane,
  updateTab,
  type EditorTab,
  type TabsState,
  type TerminalTab,
} from "../../src/workbench/tabs";

function start(cwd: string | null = "/home/u/proj") {
  const ids = idCounter(1);
  const r = newTerminal({ ...emptyTabs(), booted: true }, ids, { cwd });
  return { ids, s: r.state, tab: r.tab };
}

const editors = (s: TabsState) => s.tabs.filter((t): t is EditorTab => t.kind === "editor");

describe("ids and terminals", () => {
  test("the first tab is 1, its leaf 2, and the counter goes on at 3", () => {
    const { ids, tab } = start();
    expect([tab.id, tab.activeLeafId, ids()]).toEqual([1, 2, 3]);
  });

  test("block terminals never split; others stop at four panes", () => {
    const { ids, s } = start();
    const blocks = newTerminal(s, ids, { cwd: null, flavor: "blocks" }).state;
    expect(splitActivePane(blocks, ids, "row").refused).toBe("blocks");
    let st = s;
    for (let i = 0; i < 3; i++) st = splitActivePane(st, ids, "row").state;
    expect(splitActivePane(st, ids, "row").refused).toBe("pane-limit");
  });
});

describe("opening files", () => {
  test("three single clicks leave one provisional tab showing the third file", () => {
    const { ids, s } = start();
    let st = s;
    for (const p of ["/p/a.ts", "/p/b.ts", "/p/c.ts"]) st = openFile(st, ids, p, false);
    expect(editors(st).map((e) => [e.path, e.preview])).toEqual([["/p/c.ts", true]]);
    // Pinning the same path reuses that tab and pins it.
    st = openFile(st, ids, "/p/c.ts", true);
    expect(editors(st).map((e) => [e.path, e.preview])).toEqual([["/p/c.ts", false]]);
    // A provisional open now appends beside the pinned tab; marking it dirty pins it.
    st = openFile(st, ids, "/p/d.ts", false);
    const d = editors(st).find((e) => e.path === "/p/d.ts") as EditorTab;
    st = updateTab(st, d.id, { dirty: true });
    expect(editors(st).map((e) => e.preview)).toEqual([false, false]);
  });

  test("markdown opens once per path and switches between raw and rendered", () => {
    const { ids, s } = start();
    let st = openFile(s, ids, "/p/README.MD", false);
    st = openFile(st, ids, "/p/README.MD", true);
    const md = st.tabs.filter((t) => t.kind === "markdown");
    expect(md).toHaveLength(1);
    const id = md[0]?.id as number;
    st = setMarkdownView(st, id, "raw");
    expect(st.tabs.find((t) => t.id === id)).toMatchObject({ kind: "editor", dirty: false, preview: false });
    st = updateTab(st, id, { dirty: true });
    expect(setMarkdownView(st, id, "rendered").tabs.find((t) => t.id === id)?.kind).toBe("editor");
  });

  test("git diffs and AI diffs are reused by their keys", () => {
    const { ids, s } = start();
    let st = openGitDiff(s, ids, { repoRoot: "/r", path: "a.ts", mode: "staged" });
    st = openGitDiff(st, ids, { repoRoot: "/r", path: "a.ts", mode: "staged", title: "A" });
    expect(st.tabs.filter((t) => t.kind === "git-diff").map((t) => t.title)).toEqual(["A"]);
    const diff = { path: "/r/x.ts", originalContent: "", proposedContent: "y", approvalId: "ap1", isNewFile: true };
    st = openAiDiff(openAiDiff(st, ids, diff), ids, diff);
    expect(st.tabs.filter((t) => t.kind === "ai-diff").map((t) => t.title)).toEqual(["x.ts (AI diff)"]);
  });

  test("closing the last AI diff of a space only marks it with the outcome", () => {
    const ids = idCounter(1);
    const diff = { path: "/x.ts", originalContent: "", proposedContent: "", approvalId: "a", isNewFile: false };
    for (const outcome of ["approved", "rejected", "failed"]) {
      expect(closeAiDiff(openAiDiff(emptyTabs(), ids, diff), "a", outcome).tabs).toMatchObject([{ kind: "ai-diff", status: outcome }]);
    }
  });
});

describe("closing and ordering", () => {
  test("the neighbour that takes over is the previous tab of the space, else the next", () => {
    const { ids, s } = start();
    let st = newTerminal(s, ids, { cwd: "/b" }).state;
    st = newTerminal(st, ids, { cwd: "/c" }).state;
    const [a, b, c] = st.tabs.map((t) => t.id) as [number, number, number];
    expect(removeTab(activate(st, b), b).activeId).toBe(a);
    expect(removeTab(activate(st, a), a).activeId).toBe(b);
    expect(reorder(st, c, 0).tabs.map((t) => t.id)).toEqual([c, a, b]);
  });

  test("the only tab of a space cannot close; closing its only leaf does nothing", () => {
    const { s, tab } = start();
    expect(canClose(s, tab.id)).toBe(false);
    const other = { ...s, tabs: [...s.tabs, { ...tab, id: 99, spaceId: "other" }] };
    expect(canClose(other, tab.id)).toBe(false);
  });

  test("closing one pane of a split keeps the tab", () => {
    const { ids, s, tab } = start();
    const st = splitActivePane(s, ids, "row").state;
    const after = closeLeaf(st, tab.id, 3);
    const t = after.tabs[0] as TerminalTab;
    expect(leaves(t.paneTree).map((l) => l.id)).toEqual([2]);
    expect(t.activeLeafId).toBe(2);
  });
});

describe("labels and title", () => {
  test.each([
    [{ cwd: "/home/u/proj" }, "proj", "u/proj"],
    [{ cwd: "/" }, "/", ""],
    [{ cwd: null }, "shell", ""],
    [{ cwd: "/x", customTitle: "build" }, "build", "x"],
  ])("terminal %j is labelled %j with hint %j", (fields, label, hint) => {
    const { tab } = start();
    const t = { ...tab, ...fields } as TerminalTab;
    expect([tabLabel(t), tabHint(t)]).toEqual([label, hint]);
  });

  test.each([
    ["proj", "src", "proj — src"],
    ["proj", "proj", "proj"],
    ["", "src", "src"],
    ["proj", "", "proj"],
    ["", "", "Vorn"],
  ])("root %j and active %j give %j", (root, active, title) => {
    expect(windowTitle(root, active)).toBe(title);
  });

  test("new terminals inherit the active terminal's directory, else the last seen, else the default, else home", () => {
    const { ids, s } = start("/a");
    expect(inheritedDir(s, "/default", "/home")).toBe("/a");
    const withEditor = openFile(s, ids, "/a/f.ts", true);
    expect(inheritedDir(withEditor, "/default", "/home")).toBe("/a");
    const fresh = openFile({ ...emptyTabs(), booted: true }, ids, "/f.ts", true);
    expect(inheritedDir(fresh, "/default", "/home")).toBe("/default");
    expect(inheritedDir(fresh, null, "/home")).toBe("/home");
    // The explorer falls back to the first terminal with a directory before the default.
    const term = newTerminal(fresh, ids, { cwd: "/t", focus: false }).state;
    expect(explorerRoot(term, "/default", null)).toBe("/t");
  });
});
