import { describe, expect, it } from "vitest";

import { assignLanes, type LaneRow } from "../../src/scm/lanes";
import { patchCounts } from "../../src/scm/patch";

type C = [sha: string, parents: string[]];
const commits = (list: C[]) => list.map(([sha, parents]) => ({ sha, parents }));
// A row as "lane/lanes top|bottom" with edges "from>to" (m merge, b branch, straight bare).
const fmt = (r: LaneRow) => {
  const e = (l: LaneRow["top"]) => l.map((x) => `${x.kind === "straight" ? "" : x.kind[0]}${x.from}>${x.to}`).join(",");
  return `${r.lane}/${r.lanes} ${e(r.top)}|${e(r.bottom)}`;
};

describe("lane assignment", () => {
  const cases: { name: string; graph: C[]; rows: string[] }[] = [
    { name: "linear", graph: [["c", ["b"]], ["b", ["a"]], ["a", []]], rows: ["0/1 |0>0", "0/1 0>0|0>0", "0/1 0>0|"] },
    {
      name: "one merge",
      graph: [["m", ["a", "b"]], ["a", ["r"]], ["b", ["r"]], ["r", []]],
      rows: ["0/2 |b0>1,0>0", "0/2 0>0,1>1|0>0,1>1", "1/2 0>0,1>1|0>0,1>1", "0/2 0>0,m1>0|"],
    },
    {
      // Two branches merged in turn: the second merge's side lane opens while the first is still open.
      name: "two merges crossing",
      graph: [["m2", ["m1", "y"]], ["m1", ["x", "z"]], ["y", ["z"]], ["x", ["z"]], ["z", []]],
      rows: ["0/2 |b0>1,0>0", "0/3 0>0,1>1|b0>2,0>0,1>1", "1/3 0>0,1>1,2>2|0>0,1>1,2>2", "0/3 0>0,1>1,2>2|0>0,1>1,2>2", "0/3 0>0,m1>0,m2>0|"],
    },
    {
      name: "octopus merge",
      graph: [["o", ["a", "b", "c"]], ["a", ["r"]], ["b", ["r"]], ["c", ["r"]], ["r", []]],
      rows: ["0/3 |b0>1,b0>2,0>0", "0/3 0>0,1>1,2>2|0>0,1>1,2>2", "1/3 0>0,1>1,2>2|0>0,1>1,2>2", "2/3 0>0,1>1,2>2|0>0,1>1,2>2", "0/3 0>0,m1>0,m2>0|"],
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(assignLanes(commits(c.graph)).rows.map(fmt)).toEqual(c.rows);
    });

  it("continues a page from the saved state as if computed at once", () => {
    const graph = commits([["m", ["a", "b"]], ["a", ["r"]], ["b", ["r"]], ["r", []]]);
    const whole = assignLanes(graph).rows;
    const first = assignLanes(graph.slice(0, 2));
    const rest = assignLanes(graph.slice(2), first.state);
    expect([...first.rows, ...rest.rows]).toEqual(whole);
    expect(first.state).toEqual(["r", "b"]);
  });

  it("frees a side lane for reuse and drops trailing empty slots", () => {
    // b's lane ends at its root; the next branch takes the freed slot rather than a new one.
    const rows = assignLanes(commits([["m", ["a", "b"]], ["b", []], ["a", ["n", "q"]], ["q", []], ["n", []]])).rows;
    expect(rows.map((r) => r.lane)).toEqual([0, 1, 0, 1, 0]);
    expect(rows[1]?.lanes).toBe(2);
    expect(rows[4]?.lanes).toBe(1);
  });
});

describe("patch line counts", () => {
  it.each([
    ["plain lines", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n", 1, 1],
    ["text starting with + and -", "--- a/l.md\n+++ b/l.md\n@@ -1,2 +1,3 @@\n--- sql comment\n+++i;\n++ item\n keep\n", 2, 1],
    ["two files", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n--- a/y\n+++ b/y\n@@ -0,0 +1,2 @@\n+-x\n++y\n", 3, 1],
    ["no newline marker", "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n", 1, 1],
    ["binary, no hunks", "diff --git a/i.png b/i.png\nBinary files a/i.png and b/i.png differ\n", 0, 0],
  ])("%s", (_name, patch, added, removed) => {
    expect(patchCounts(patch)).toEqual({ added, removed });
  });
});
