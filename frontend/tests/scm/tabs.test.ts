// The history and diff tabs' rules: paging with the graph carried on, search, the diff cache,
// the patch fallback, hosting links and the AI commit message's cleaning.
import { beforeEach, describe, expect, it } from "vitest";

import { clearDiffCacheForTests, dropWorking, workingDiff, type DiffContent } from "../../src/scm/diffCache";
import { diffPresentation } from "../../src/scm/DiffTab";
import { activeQuery, History, matches, PAGE, type Commit } from "../../src/scm/history";
import { hostingOf } from "../../src/scm/hosting";
import { assignLanes } from "../../src/scm/lanes";
import { cleanAnswer, isValidSubject } from "../../src/scm/message";
import { installMemoryBridge } from "../memory-bridge";

const commit = (n: number, parents: string[]): Commit => ({
  sha: `c${n}`,
  shortSha: `c${n}`,
  author: "Ada Lovelace",
  authorEmail: "ada@example.org",
  timestampSecs: 0,
  parents,
  subject: `change ${n}`,
  filesChanged: 1,
  insertions: 1,
  deletions: 0,
});

describe("history paging", () => {
  it("pages through a linear history thirty at a time after the last commit, skipping repeats, with the graph continued", async () => {
    const all = Array.from({ length: 250 }, (_, i) => commit(i, i < 249 ? [`c${i + 1}`] : []));
    const bridge = installMemoryBridge().on("git_log", (c) => {
      const before = c.args?.beforeSha as string | null;
      // The back end starts after the cursor's parent; answer one repeat to show it is skipped.
      const from = before === null ? 0 : all.findIndex((x) => x.sha === before);
      return all.slice(from, from + (c.args?.limit as number));
    });
    const logs = () => bridge.calls.filter((c) => c.command === "git_log").map((c) => [c.args?.limit, c.args?.beforeSha]);
    const h = new History("/r");
    await h.load();
    // The first page is one call of one page, nothing alongside it.
    expect(logs()).toEqual([[PAGE, null]]);
    const sizes = [h.store.getState().commits.length];
    for (let i = 0; i < 9; i++) {
      await h.more();
      sizes.push(h.store.getState().commits.length);
    }
    const s = h.store.getState();
    expect(sizes).toEqual([30, 59, 88, 117, 146, 175, 204, 233, 250, 250]);
    expect(s.commits.map((c) => c.sha)).toEqual(all.map((c) => c.sha));
    expect(s.end).toBe(true);
    expect(s.rows).toEqual(assignLanes(all).rows);
    expect(logs().slice(1, 3)).toEqual([
      [PAGE, "c29"],
      [PAGE, "c58"],
    ]);
    expect(logs()).toHaveLength(9);
  });

  it("shows a failed page with its error; only Retry asks again, a scroll does not", async () => {
    const all = Array.from({ length: 50 }, (_, i) => commit(i, i < 49 ? [`c${i + 1}`] : []));
    let failures = 1;
    const bridge = installMemoryBridge().on("git_log", (c) => {
      const before = c.args?.beforeSha as string | null;
      if (before !== null && failures-- > 0) throw "fatal: bad object";
      const from = before === null ? 0 : all.findIndex((x) => x.sha === before) + 1;
      return all.slice(from, from + (c.args?.limit as number));
    });
    const logCalls = () => bridge.calls.filter((c) => c.command === "git_log").length;
    const h = new History("/r");
    await h.load();
    await new Promise((r) => setTimeout(r, 0));
    expect(logCalls()).toBe(1);
    await h.more();
    expect(h.store.getState()).toMatchObject({ loadingMore: false, pageError: "fatal: bad object" });
    await h.more();
    expect(logCalls()).toBe(2);
    await h.more(true);
    expect(logCalls()).toBe(3);
    expect(h.store.getState()).toMatchObject({ pageError: null, end: true });
    expect(h.store.getState().commits.map((c) => c.sha)).toEqual(all.map((c) => c.sha));
  });

  it("starts over when looked at again after the newest commit changed, and only then", async () => {
    let list = [commit(2, ["c1"]), commit(1, [])];
    const bridge = installMemoryBridge().on("git_log", () => list);
    const h = new History("/r");
    await h.load();
    const before = h.store.getState().rows;
    await h.recheck();
    expect(h.store.getState().rows).toBe(before);
    list = [commit(3, ["c2"]), ...list];
    await h.recheck();
    expect(h.store.getState().commits.map((c) => c.sha)).toEqual(["c3", "c2", "c1"]);
    expect(h.store.getState().rows).toEqual(assignLanes(list).rows);
    // The first page, then one call for each look.
    expect(bridge.calls.filter((c) => c.command === "git_log")).toHaveLength(3);
  });

  it("counts a search from two characters, over subject, author, e-mail and short id", () => {
    const c = commit(7, []);
    expect(["c", " a ", "ad", "LOVE", "example", "c7", "zz"].map((q) => matches(c, activeQuery(q)))).toEqual([true, true, true, true, true, true, false]);
    expect(activeQuery("x")).toBe("");
  });
});

describe("diff cache", () => {
  const answer: DiffContent = { originalContent: "a", modifiedContent: "b", isBinary: false, fallbackPatch: null, truncated: false };
  beforeEach(() => clearDiffCacheForTests());

  it("shares one call per key, keeps six, and drops a path's entries when asked", async () => {
    const bridge = installMemoryBridge().on("git_diff_content", () => answer);
    const count = () => bridge.calls.filter((c) => c.command === "git_diff_content").length;
    await Promise.all([workingDiff("/r", "f0", "-"), workingDiff("/r", "f0", "-")]);
    expect(count()).toBe(1);
    for (let i = 1; i <= 6; i++) await workingDiff("/r", `f${i}`, "-");
    expect(count()).toBe(7);
    await workingDiff("/r", "f6", "-");
    expect(count()).toBe(7);
    await workingDiff("/r", "f0", "-"); // the least recently used went out
    expect(count()).toBe(8);
    dropWorking("/r", ["f6"]);
    await workingDiff("/r", "f6", "-");
    expect(count()).toBe(9);
  });

  it("keeps no failure", async () => {
    let fail = true;
    installMemoryBridge().on("git_diff_content", () => (fail ? Promise.reject("boom") : answer));
    await expect(workingDiff("/r", "x", "+")).rejects.toBe("boom");
    fail = false;
    await expect(workingDiff("/r", "x", "+")).resolves.toEqual(answer);
  });

  it("shows a large file's patch with its badge and counts", () => {
    const big = "x".repeat(300 * 1024);
    const patch = "--- a/big\n+++ b/big\n@@ -1 +1,2 @@\n-old\n+new\n+-- added\n";
    const shown = diffPresentation({ originalContent: big, modifiedContent: "y", isBinary: false, fallbackPatch: patch, truncated: false });
    expect(shown).toMatchObject({ kind: "patch", badge: "Large file / patch view", added: 2, removed: 1 });
    expect(diffPresentation({ ...answer, isBinary: true, fallbackPatch: "" })).toMatchObject({ badge: "Binary / patch fallback", text: "Diff preview is not available for this file." });
    expect(diffPresentation(answer).kind).toBe("merge");
  });
});

describe("hosting links", () => {
  it.each([
    ["git@github.com:owner/repo.git", "https://github.com/owner/repo", "https://github.com/owner/repo/commit/abc"],
    ["https://www.gitlab.com/group/proj", "https://gitlab.com/group/proj", "https://gitlab.com/group/proj/-/commit/abc"],
    ["ssh://git@bitbucket.org/team/repo.git", "https://bitbucket.org/team/repo", "https://bitbucket.org/team/repo/commits/abc"],
    ["git@example.com:owner/repo.git", null, null],
    ["/srv/git/repo.git", null, null],
    ["https://github.com/only-owner", null, null],
  ])("%s", (remote, base, link) => {
    const h = hostingOf(remote);
    expect(h?.base ?? null).toBe(base);
    expect(h?.commit("abc") ?? null).toBe(link);
  });
});

describe("commit message answers", () => {
  it.each([
    ["  feat(scm): add panel  ", "feat(scm): add panel", true],
    ["```\nfix: handle errors\n```", "fix: handle errors", true],
    ['\n\n"chore: tidy"\nmore text', "chore: tidy", true],
    ["`docs(readme): explain`", "docs(readme): explain", true],
    ["feat(scm", "feat(scm", false],
    ["update: things", "update: things", false],
    ["fix: ", "fix:", false],
  ])("%j", (answer, line, valid) => {
    expect(cleanAnswer(answer)).toBe(line);
    expect(isValidSubject(cleanAnswer(answer))).toBe(valid);
  });
});
