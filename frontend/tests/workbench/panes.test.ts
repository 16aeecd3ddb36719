import { describe, expect, test } from "vitest";

import {
  equalLayout,
  leaf,
  leaves,
  removeLeaf,
  slotKey,
  splitLeaf,
  stepLeaf,
  swapLeaves,
  swapTarget,
  type PaneNode,
} from "../../src/workbench/paneTree";
import { idCounter } from "../../src/workbench/tabs";

const split = (tree: PaneNode, target: number, dir: "row" | "col", ids: () => number) => {
  const r = splitLeaf(tree, target, dir, "/w", ids);
  if ("refused" in r) throw new Error(r.refused);
  return r;
};

// Shape of a tree as nested arrays of leaf ids, with the split direction first.
const shape = (n: PaneNode): unknown => (n.kind === "leaf" ? n.id : [n.dir, ...n.children.map(shape)]);

describe("splitting", () => {
  test("the same direction adds a sibling; another direction nests", () => {
    const ids = idCounter(3);
    let t: PaneNode = leaf(2, "/w");
    const a = split(t, 2, "row", ids);
    t = a.tree;
    expect(shape(t)).toEqual(["row", 2, 3]);
    t = split(t, 2, "row", ids).tree;
    // Three equal panes in one split, the new one right after the split leaf.
    expect(shape(t)).toEqual(["row", 2, 5, 3]);
    const down = split(t, 3, "col", ids);
    expect(shape(down.tree)).toEqual(["row", 2, 5, ["col", 3, 6]]);
    expect(down.leafId).toBe(6);
    expect(leaves(down.tree).find((l) => l.id === 6)?.cwd).toBe("/w");
  });

  test("a fifth pane is refused", () => {
    const ids = idCounter(3);
    let t: PaneNode = leaf(2, null);
    for (let i = 0; i < 3; i++) t = split(t, 2, "row", ids).tree;
    expect(leaves(t)).toHaveLength(4);
    expect(splitLeaf(t, 2, "col", null, ids)).toEqual({ refused: "pane-limit" });
  });
});

describe("removing and focus", () => {
  const tree: PaneNode = {
    kind: "split",
    id: 1,
    dir: "row",
    children: [leaf(2, null), { kind: "split", id: 3, dir: "col", children: [leaf(4, null), leaf(5, null)] }, leaf(6, null)],
  };

  test.each([
    [2, ["row", ["col", 4, 5], 6], 4], // next sibling is a split: its first leaf
    [6, ["row", 2, ["col", 4, 5]], 4], // no next sibling: the previous one
    [4, ["row", 2, 5, 6], 5], // a split left with one child becomes that child
  ])("closing %i leaves %j with %i active", (id, expected, active) => {
    const r = removeLeaf(tree, id);
    expect(shape(r.tree as PaneNode)).toEqual(expected);
    expect(r.active).toBe(active);
  });

  test("the last leaf empties the tree", () => {
    expect(removeLeaf(leaf(2, null), 2)).toEqual({ tree: null, active: null });
  });

  test("focus walks depth first and wraps", () => {
    expect([2, 4, 5, 6].map((id) => stepLeaf(tree, id, 1))).toEqual([4, 5, 6, 2]);
    expect(stepLeaf(tree, 2, -1)).toBe(6);
  });
});

describe("swapping", () => {
  const row3: PaneNode = { kind: "split", id: 1, dir: "row", children: [leaf(2, null), leaf(3, null), leaf(4, null)] };

  test.each([
    ["left", 2, 4], // the leftmost wraps to the rightmost
    ["right", 2, 3],
    ["right", 4, 2],
    ["up", 3, null], // nothing overlaps vertically but itself
  ] as const)("%s from %i swaps with %j", (dir, from, target) => {
    expect(swapTarget(row3, from, dir)).toBe(target);
  });

  test("across a grid the nearest overlapping leaf wins, ties by the smallest offset", () => {
    // [2 | [3 / 4]]: from 2 going right, 3 and 4 are equally near; 3 and 4 overlap 2 equally.
    const grid: PaneNode = {
      kind: "split",
      id: 1,
      dir: "row",
      children: [leaf(2, null), { kind: "split", id: 5, dir: "col", children: [leaf(3, null), leaf(4, null)] }],
    };
    expect(swapTarget(grid, 4, "up")).toBe(3);
    expect(swapTarget(grid, 3, "left")).toBe(2);
    // Rendered rectangles decide when every leaf has one: 4's centre lies nearer to 2's here.
    const rects = new Map([
      [2, { x: 0, y: 0, w: 50, h: 100 }],
      [3, { x: 50, y: 60, w: 50, h: 40 }],
      [4, { x: 50, y: 0, w: 50, h: 60 }],
    ]);
    expect(swapTarget(grid, 2, "right", rects)).toBe(4);
    expect(equalLayout(grid).get(4)).toEqual({ x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  });

  test("swapped leaves keep the slots of their positions", () => {
    const t = swapLeaves(row3, 2, 4);
    expect(shape(t)).toEqual(["row", 4, 3, 2]);
    const [first, , last] = leaves(t);
    expect([first?.slotId, last?.slotId]).toEqual([2, 4]);
    // Swapping back restores the plain ids in their slots.
    const back = swapLeaves(t, 4, 2);
    expect(leaves(back).map((l) => [l.id, slotKey(l)])).toEqual([
      [2, 2],
      [3, 3],
      [4, 4],
    ]);
  });
});
