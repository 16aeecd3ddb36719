// The source-control state over the in-memory bridge: optimistic changes, discards that ask first,
// the selection across groups, remote actions and superseded answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { optimisticStage, optimisticUnstage, pullLabel, pushTooltip, statusLetter, type ChangedFile, type RepoStatus } from "../../src/scm/model";
import { setWorkspaceSource } from "../../src/frame/calls";
import { History, PAGE } from "../../src/scm/history";
import { commit, discardRow, followWorkbench, openHistory, refresh, resetScmForTests, runRemote, selectRow, setMessage, stage, toggleAll, unstage, useScm } from "../../src/scm/state";
import { rowsOf } from "../../src/scm/model";
import { useDialog } from "../../src/ui/dialog";
import { ids, resetWorkbenchForTests, setTabs, useWorkbench } from "../../src/workbench/store";
import { openFile } from "../../src/workbench/tabs";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";

const file = (path: string, index: string, worktree: string, more: Partial<ChangedFile> = {}): ChangedFile => ({
  path,
  originalPath: null,
  indexStatus: index,
  worktreeStatus: worktree,
  staged: index !== " " && index !== "?",
  unstaged: worktree !== " ",
  untracked: worktree === "?",
  statusLabel: "",
  ...more,
});

const status = (files: ChangedFile[], o: Partial<RepoStatus> = {}): RepoStatus => ({
  repoRoot: "/r",
  branch: "main",
  upstream: "origin/main",
  ahead: 0,
  behind: 0,
  isDetached: false,
  truncated: false,
  changedFiles: files,
  ...o,
});

describe("rows and letters", () => {
  it.each([
    ["untracked", file("a", "?", "?"), undefined, "U"],
    ["modified in both, row", file("a", "M", "M"), undefined, "M"],
    ["staged add", file("a", "A", " "), "+", "A"],
    ["staged rename", file("a", "R", " "), "+", "R"],
    ["copy", file("a", "C", " "), "+", "R"],
    ["deleted in tree", file("a", " ", "D"), "-", "D"],
    ["no code", file("a", " ", " "), undefined, "M"],
    ["other letter kept", file("a", "T", " "), "+", "T"],
  ])("%s", (_n, f, mode, letter) => {
    expect(statusLetter(f, mode as "+" | "-" | undefined)).toBe(letter);
  });

  it("gives each path one row with its check state", () => {
    expect(rowsOf([file("a", "M", " "), file("b", " ", "M"), file("c", "M", "M")]).map((r) => r.check)).toEqual(["checked", "unchecked", "indeterminate"]);
  });
});

describe("remote button texts", () => {
  it.each([
    ["no upstream", { upstream: null }, "No upstream configured", "Configure or publish this branch in the terminal to enable push in this iteration."],
    ["diverged", { ahead: 1, behind: 2 }, "Branch diverged — resolve in terminal", "Pull remote changes before pushing local commits."],
    ["behind", { behind: 3 }, "Pull 3 commits (fast-forward)", "Pull remote changes before pushing local commits."],
    ["ahead", { ahead: 2 }, "Already up to date", "Pushes to origin/main."],
    ["level", {}, "Already up to date", "No local commits to push to origin/main."],
  ])("%s", (_n, o, pull, push) => {
    const st = status([], o as Partial<RepoStatus>);
    expect(pullLabel(st, false)).toBe(pull);
    expect(pushTooltip(st, false)).toBe(push);
  });
});

describe("optimistic changes", () => {
  it("unstaging a staged rename shows the old path deleted and the new one untracked", () => {
    const renamed = file("new.txt", "R", " ", { originalPath: "old.txt" });
    const after = optimisticUnstage([renamed], ["new.txt"]);
    expect(after.map((f) => [f.path, f.worktreeStatus, f.untracked, f.staged, f.statusLabel])).toEqual([
      ["old.txt", "D", false, false, "Deleted"],
      ["new.txt", "?", true, false, "Untracked"],
    ]);
  });

  it("unstaging an added file makes it untracked; staging takes the worktree code", () => {
    expect(optimisticUnstage([file("a", "A", " ")], ["a"])[0]).toMatchObject({ worktreeStatus: "?", untracked: true, unstaged: true });
    expect(optimisticStage([file("a", "M", "D")], ["a"])[0]).toMatchObject({ indexStatus: "D", worktreeStatus: " ", staged: true, unstaged: false });
  });
});

describe("the panel's actions", () => {
  let bridge: MemoryBridge;
  let clk: ReturnType<typeof manualClock>;
  let current: RepoStatus;

  beforeEach(async () => {
    clk = manualClock();
    setClock(clk);
    resetWorkbenchForTests();
    resetScmForTests();
    useWorkbench.setState({ launchCwd: "/r" });
    current = status([file("new.txt", "?", "?"), file("both.txt", "M", "M"), file("mod.txt", " ", "M")]);
    bridge = installMemoryBridge()
      .on("git_panel_snapshot", () => ({ repo: { repoRoot: "/r", branch: "main", upstream: "origin/main", isDetached: false }, status: current }))
      .on("git_status", () => current);
    await refresh();
  });
  afterEach(() => setClock(null));

  const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
  const row = (path: string) => rowsOf(useScm.getState().status?.changedFiles ?? []).find((r) => r.path === path)!;
  const answerDialog = async (ok: boolean) => {
    await Promise.resolve();
    const d = useDialog.getState().dialog;
    expect(d?.spec.message).toBe(`Discard changes in "new.txt"? This cannot be undone.`);
    d?.resolve(ok);
  };

  it("asks before discarding, and sends nothing when cancelled", async () => {
    const cancelled = discardRow(row("new.txt"));
    await answerDialog(false);
    expect(await cancelled).toBe(false);
    expect(calls("git_discard")).toHaveLength(0);

    bridge.on("git_discard", () => null);
    const done = discardRow(row("new.txt"));
    await answerDialog(true);
    expect(await done).toBe(true);
    expect(calls("git_discard")[0]?.args).toMatchObject({ repoRoot: "/r", entries: [{ path: "new.txt", untracked: true }] });
    expect(useScm.getState().status?.changedFiles.map((f) => f.path)).toEqual(["both.txt", "mod.txt"]);
  });

  it("keeps a selected row selected in its new group after staging, and refreshes after the action", async () => {
    bridge.on("git_stage", () => {
      current = status([file("new.txt", "?", "?"), file("both.txt", "M", "M"), file("mod.txt", "M", " ")]);
      return null;
    });
    selectRow(row("mod.txt"));
    expect(useScm.getState().selected).toEqual({ path: "mod.txt", mode: "-" });
    expect(useWorkbench.getState().tabs.tabs.at(-1)).toMatchObject({ kind: "git-diff", path: "mod.txt", mode: "-" });
    await stage(["mod.txt"]);
    expect(useScm.getState().selected).toEqual({ path: "mod.txt", mode: "+" });
    const before = calls("git_status").length;
    clk.advance(180);
    await Promise.resolve();
    expect(calls("git_status").length).toBe(before + 1);
  });

  it("All stages every unstaged file, and unstages everything once all rows are checked", async () => {
    bridge.on("git_stage", () => null).on("git_unstage", () => null);
    const rows = () => rowsOf(useScm.getState().status?.changedFiles ?? []);
    await toggleAll(rows());
    expect(calls("git_stage")[0]?.args?.paths).toEqual(["new.txt", "both.txt", "mod.txt"]);
    expect(rows().every((r) => r.check === "checked")).toBe(true);
    await toggleAll(rows());
    expect(calls("git_unstage")[0]?.args?.paths).toEqual(["new.txt", "both.txt", "mod.txt"]);
  });

  it("refuses a second action while one runs", async () => {
    let release = () => {};
    bridge.on("git_stage", () => new Promise<null>((r) => (release = () => r(null))));
    const first = stage(["mod.txt"]);
    expect(await stage(["new.txt"])).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(calls("git_stage")).toHaveLength(1);
  });

  it("refuses the contextual remote action on a diverged branch; pull fetches first", async () => {
    current = status([], { ahead: 1, behind: 2 });
    await refresh();
    expect(await runRemote("contextual")).toBe("diverged");
    expect(calls("git_fetch")).toHaveLength(0);

    current = status([], { behind: 2 });
    await refresh();
    bridge.on("git_fetch", () => null).on("git_pull_ff_only", () => null);
    expect(await runRemote("contextual")).toBe("pull");
    expect(bridge.calls.map((c) => c.command).filter((c) => c.startsWith("git_fetch") || c.startsWith("git_pull"))).toEqual(["git_fetch", "git_pull_ff_only"]);
  });

  it("stores a failed remote action's text and clears it on the next success", async () => {
    bridge.on("git_push", () => Promise.reject("rejected: non-fast-forward"));
    await runRemote("push");
    expect(useScm.getState().lastRemoteError).toBe("rejected: non-fast-forward");
    bridge.on("git_push", () => ({}));
    await runRemote("push");
    expect(useScm.getState().lastRemoteError).toBeNull();
    expect(useScm.getState().notice?.text).toBe("Pushed to origin/main");
  });

  it("drops the answer of a refresh that a newer one superseded", async () => {
    let late = (_: unknown) => {};
    bridge.on("git_panel_snapshot", () => new Promise((r) => (late = r)));
    useWorkbench.setState({ launchCwd: "/elsewhere" });
    resetScmForTests();
    const old = refresh();
    bridge.on("git_panel_snapshot", () => ({ repo: null, status: null }));
    useWorkbench.setState({ launchCwd: "/none" });
    await refresh();
    late({ repo: { repoRoot: "/r", branch: "main", upstream: null, isDetached: false }, status: current });
    await old;
    expect(useScm.getState().hasRepo).toBe(false);
  });

  it("starts from nothing when the workspace environment changes", async () => {
    const off = followWorkbench((fn) => useWorkbench.subscribe(fn));
    try {
      expect(useScm.getState().hasRepo).toBe(true);
      setWorkspaceSource(() => ({ kind: "wsl", distro: "Debian" }));
      useWorkbench.setState({ zen: true });
      expect(useScm.getState()).toMatchObject({ hasRepo: false, status: null });
      clk.advance(0);
      await refresh();
      expect(calls("git_panel_snapshot").at(-1)?.args?.workspace).toEqual({ kind: "wsl", distro: "Debian" });
    } finally {
      off();
      setWorkspaceSource(() => null);
    }
  });
  it("a refresh asked after an action reads after it, though an older one is still on its way", async () => {
    let answerOld = () => {};
    const before = current;
    bridge.on("git_status", () => new Promise((r) => (answerOld = () => r(before))));
    const old = refresh();
    bridge.on("git_stage", () => {
      current = status([file("new.txt", "?", "?"), file("both.txt", "M", "M"), file("mod.txt", "M", " ")]);
      return null;
    });
    const asked = calls("git_status").length;
    await stage(["mod.txt"]);
    bridge.on("git_status", () => current);
    clk.advance(180);
    await Promise.resolve();
    expect(calls("git_status").length).toBe(asked + 1);
    // The answer from before the stage comes last and is not shown.
    answerOld();
    await old;
    await refresh();
    expect(row("mod.txt").check).toBe("checked");
    setMessage("stage mod");
    bridge.on("git_commit", () => ({ commitSha: "abcdef0123", summary: "stage mod" }));
    expect(await commit()).toBe(true);
  });

  it("unstaging a staged rename sends both of its paths; discarding a rename in the tree sends both too", async () => {
    current = status([file("new.txt", "R", " ", { originalPath: "old.txt" }), file("moved.txt", " ", "R", { originalPath: "was.txt" })]);
    await refresh();
    bridge.on("git_unstage", () => null).on("git_discard", () => null);
    await unstage(["new.txt"]);
    expect(calls("git_unstage")[0]?.args?.paths).toEqual(["new.txt", "old.txt"]);
    clk.advance(180);
    await refresh();
    const done = discardRow(row("moved.txt"));
    await Promise.resolve();
    useDialog.getState().dialog?.resolve(true);
    await done;
    expect(calls("git_discard")[0]?.args?.entries).toEqual([
      { path: "moved.txt", untracked: false },
      { path: "was.txt", untracked: false },
    ]);
  });

  it("shows the latest line: a commit after a failed push shows its own", async () => {
    bridge.on("git_push", () => Promise.reject("rejected: non-fast-forward"));
    await runRemote("push");
    expect(useScm.getState().notice).toEqual({ kind: "error", text: "rejected: non-fast-forward" });
    current = status([file("mod.txt", "M", " ")]);
    await refresh();
    setMessage("a change");
    bridge.on("git_commit", () => ({ commitSha: "0123456789", summary: "a change" }));
    await commit();
    expect(useScm.getState().notice).toEqual({ kind: "ok", text: "Committed 0123456 a change" });
  });

  it("shows a failed status as the panel's error, not an answer of the snapshot", async () => {
    bridge.on("git_status", () => Promise.reject("fatal: not a git repository: /r/.git"));
    await refresh();
    expect(useScm.getState()).toMatchObject({ localError: "fatal: not a git repository: /r/.git", hasRepo: false, status: null });
    expect(calls("git_panel_snapshot")).toHaveLength(1);
  });

  it("opens the history of the active tab's repository, and ignores a folder that is none", async () => {
    bridge.on("git_resolve_repo", (c) => (c.args?.cwd === "/other/src" ? { repoRoot: "/other", branch: "dev", upstream: null, isDetached: false } : null));
    setTabs((t) => openFile(t, ids, "/other/src/x.ts", true));
    await openHistory();
    expect(useWorkbench.getState().tabs.tabs.at(-1)).toMatchObject({ kind: "git-history", repoRoot: "/other" });
    setTabs((t) => openFile(t, ids, "/plain/y.ts", true));
    const tabs = useWorkbench.getState().tabs.tabs.length;
    await openHistory();
    expect(useWorkbench.getState().tabs.tabs.length).toBe(tabs);
    bridge.on("git_resolve_repo", (c) =>
      c.args?.cwd === "/other/src" ? { repoRoot: "/other", branch: "dev", upstream: null, isDetached: false } : c.args?.cwd === "/r" ? { repoRoot: "/r", branch: "main", upstream: null, isDetached: false } : null,
    );
    setTabs((t) => openFile(t, ids, "/r/z.ts", true));
    await openHistory();
    expect(useWorkbench.getState().tabs.tabs.at(-1)).toMatchObject({ kind: "git-history", repoRoot: "/r" });
  });

  it("asks the known repository's first page at once, resolving only a folder other than its top; only a new tab of it takes that page, once and fresh", async () => {
    const page = (root: string) => [{ sha: `${root}-head`, parents: [] }];
    bridge.on("git_log", (c) => page(c.args?.repoRoot as string));
    const logs = () => calls("git_log").map((c) => [c.args?.repoRoot, c.args?.limit, c.args?.beforeSha]);
    const heads = async (root: string) => {
      const h = new History(root);
      await h.load();
      return h.store.getState().commits.map((c) => c.sha);
    };
    let answer: (root: string) => void = () => {};
    bridge.on("git_resolve_repo", () => new Promise((ok) => (answer = (root) => ok({ repoRoot: root, branch: "dev", upstream: null, isDetached: false }))));
    const opened = async (file: string, root: string, wait = 0) => {
      setTabs((t) => openFile(t, ids, file, true));
      const opening = openHistory();
      // Asked before the folder's answer came.
      expect(logs().at(-1)).toEqual(["/r", PAGE, null]);
      clk.advance(wait);
      answer(root);
      await opening;
      expect(useWorkbench.getState().tabs.tabs.at(-1)).toMatchObject({ kind: "git-history", repoRoot: root });
    };
    const close = () => setTabs((t) => ({ ...t, tabs: t.tabs.filter((x) => x.kind !== "git-history") }));

    // The known repository's top folder: opened at once with the known branch, nothing resolved.
    await opened("/r/z.ts", "/r");
    expect(calls("git_resolve_repo")).toHaveLength(0);
    expect(useWorkbench.getState().tabs.tabs.at(-1)?.title).toContain("main");
    expect(await heads("/r")).toEqual(["/r-head"]);
    expect(logs()).toHaveLength(1);
    // Taken once: the next load asks again; and a tab open already is not asked for.
    expect(await heads("/r")).toEqual(["/r-head"]);
    expect(logs()).toHaveLength(2);
    await openHistory();
    expect(logs()).toHaveLength(2);
    close();
    // A folder inside it is resolved, the page asked meanwhile.
    await opened("/r/src/z.ts", "/r");
    expect(calls("git_resolve_repo")).toHaveLength(1);
    expect(await heads("/r")).toEqual(["/r-head"]);
    expect(logs()).toHaveLength(3);
    close();
    // A folder of another repository: that tab asks for its own.
    await opened("/other/z.ts", "/other");
    expect(await heads("/other")).toEqual(["/other-head"]);
    expect(logs().slice(3)).toEqual([
      ["/r", PAGE, null],
      ["/other", PAGE, null],
    ]);
    // Asked too long before the tab's load: asked again.
    await opened("/r/src/z.ts", "/r", 2000);
    expect(await heads("/r")).toEqual(["/r-head"]);
    expect(logs()).toHaveLength(7);
  });
});
