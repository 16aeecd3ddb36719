// The pane tree of a terminal tab: leaves (one terminal each) inside row or column splits, at most
// four leaves. Every function is pure and answers a new tree.

export interface PaneLeaf {
  kind: "leaf";
  id: number;
  cwd: string | null;
  // The layout slot the leaf occupies; absent until a swap moved it.
  slotId?: number;
}

export interface PaneSplit {
  kind: "split";
  id: number;
  dir: "row" | "col";
  children: PaneNode[];
}

export type PaneNode = PaneLeaf | PaneSplit;
export type SwapDirection = "left" | "right" | "up" | "down";

export const MAX_LEAVES = 4;

export const leaf = (id: number, cwd: string | null): PaneLeaf => ({ kind: "leaf", id, cwd });

// Leaves in depth-first order.
export function leaves(node: PaneNode): PaneLeaf[] {
  if (node.kind === "leaf") return [node];
  return node.children.flatMap(leaves);
}

export const firstLeaf = (node: PaneNode): PaneLeaf => leaves(node)[0] as PaneLeaf;

export function findLeaf(node: PaneNode, id: number): PaneLeaf | null {
  return leaves(node).find((l) => l.id === id) ?? null;
}

// The key under which a node's panel keeps its size: its first leaf's slot.
export function slotKey(node: PaneNode): number {
  const l = firstLeaf(node);
  return l.slotId ?? l.id;
}

function mapLeaves(node: PaneNode, fn: (l: PaneLeaf) => PaneNode): PaneNode {
  if (node.kind === "leaf") return fn(node);
  return { ...node, children: node.children.map((c) => mapLeaves(c, fn)) };
}

export type SplitResult = { tree: PaneNode; leafId: number } | { refused: "pane-limit" | "not-found" };

// Splits leaf `target` in direction `dir`. Inside a split of the same direction the new leaf goes
// directly after the target; otherwise the target becomes a split of the two. `newId` is called for
// the new leaf and, when a split is made, for the split.
export function splitLeaf(
  tree: PaneNode,
  target: number,
  dir: "row" | "col",
  cwd: string | null,
  newId: () => number,
): SplitResult {
  if (leaves(tree).length >= MAX_LEAVES) return { refused: "pane-limit" };
  if (!findLeaf(tree, target)) return { refused: "not-found" };
  const fresh = leaf(newId(), cwd);
  const walk = (node: PaneNode, parent: PaneSplit | null): PaneNode => {
    if (node.kind === "leaf") {
      if (node.id !== target || parent?.dir === dir) return node;
      return { kind: "split", id: newId(), dir, children: [node, fresh] };
    }
    const children: PaneNode[] = [];
    for (const child of node.children) {
      children.push(walk(child, node));
      if (node.dir === dir && child.kind === "leaf" && child.id === target) children.push(fresh);
    }
    return { ...node, children };
  };
  return { tree: walk(tree, null), leafId: fresh.id };
}

// Takes a leaf out. A split left with one child becomes that child; null means the tree is empty
// (the tab closes). `active` is the leaf that takes the focus: the closed leaf's next sibling (else
// the previous one), entering that subtree at its first leaf.
export function removeLeaf(tree: PaneNode, id: number): { tree: PaneNode | null; active: number | null } {
  let neighbour: PaneNode | null = null;
  const walk = (node: PaneNode): PaneNode | null => {
    if (node.kind === "leaf") return node.id === id ? null : node;
    const idx = node.children.findIndex((c) => c.kind === "leaf" && c.id === id);
    if (idx >= 0) neighbour = node.children[idx + 1] ?? node.children[idx - 1] ?? null;
    const children = node.children.map(walk).filter((c): c is PaneNode => c !== null);
    if (children.length === 0) return null;
    if (children.length === 1) return children[0] as PaneNode;
    return { ...node, children };
  };
  const next = walk(tree);
  if (!next) return { tree: null, active: null };
  const candidate = neighbour ? firstLeaf(neighbour as PaneNode).id : null;
  const active = candidate !== null && findLeaf(next, candidate) ? candidate : firstLeaf(next).id;
  return { tree: next, active };
}

// The next or previous leaf in depth-first order, wrapping.
export function stepLeaf(tree: PaneNode, from: number, step: 1 | -1): number {
  const all = leaves(tree);
  const i = all.findIndex((l) => l.id === from);
  if (i < 0) return firstLeaf(tree).id;
  return (all[(i + step + all.length) % all.length] as PaneLeaf).id;
}

export function setLeafCwd(tree: PaneNode, id: number, cwd: string | null): PaneNode {
  return mapLeaves(tree, (l) => (l.id === id ? { ...l, cwd } : l));
}

// ---- swapping

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Leaf rectangles of the equal layout in a unit square.
export function equalLayout(tree: PaneNode, box: Rect = { x: 0, y: 0, w: 1, h: 1 }, out = new Map<number, Rect>()) {
  if (tree.kind === "leaf") {
    out.set(tree.id, box);
    return out;
  }
  const n = tree.children.length;
  tree.children.forEach((child, i) => {
    const part =
      tree.dir === "row"
        ? { x: box.x + (box.w * i) / n, y: box.y, w: box.w / n, h: box.h }
        : { x: box.x, y: box.y + (box.h * i) / n, w: box.w, h: box.h / n };
    equalLayout(child, part, out);
  });
  return out;
}

const EPS = 1e-6;

// The leaf that a swap in `dir` exchanges with: among the leaves overlapping the active one across
// the direction, the nearest centre beyond it, else (wrapping) the farthest on the other side; ties go
// to the smallest offset across. Rectangles come from the rendered panes, or from the equal layout
// when any leaf has none.
export function swapTarget(
  tree: PaneNode,
  active: number,
  dir: SwapDirection,
  rendered?: ReadonlyMap<number, Rect>,
): number | null {
  const all = leaves(tree);
  if (all.length < 2) return null;
  const rects = rendered && all.every((l) => rendered.has(l.id)) ? rendered : equalLayout(tree);
  const a = rects.get(active);
  if (!a) return null;
  const horizontal = dir === "left" || dir === "right";
  const sign = dir === "right" || dir === "down" ? 1 : -1;
  const along = (r: Rect) => (horizontal ? r.x + r.w / 2 : r.y + r.h / 2);
  const across = (r: Rect) => (horizontal ? r.y + r.h / 2 : r.x + r.w / 2);
  const overlaps = (r: Rect) =>
    horizontal ? r.y < a.y + a.h - EPS && a.y < r.y + r.h - EPS : r.x < a.x + a.w - EPS && a.x < r.x + r.w - EPS;

  const candidates = all
    .filter((l) => l.id !== active)
    .map((l) => ({ id: l.id, r: rects.get(l.id) as Rect }))
    .filter((c) => c.r && overlaps(c.r))
    .map((c) => ({ id: c.id, d: (along(c.r) - along(a)) * sign, off: Math.abs(across(c.r) - across(a)) }));
  if (candidates.length === 0) return null;
  const beyond = candidates.filter((c) => c.d > EPS);
  // Beyond the centre the nearest wins; wrapping, the farthest on the other side. Both are the
  // smallest signed distance of their pool.
  const pool = beyond.length > 0 ? beyond : candidates;
  pool.sort((p, q) => (Math.abs(p.d - q.d) > EPS ? p.d - q.d : p.off - q.off));
  return (pool[0] as { id: number }).id;
}

// Exchanges two leaves. Each keeps the slot of the position it moves into, so panel sizes stay put.
export function swapLeaves(tree: PaneNode, a: number, b: number): PaneNode {
  const la = findLeaf(tree, a);
  const lb = findLeaf(tree, b);
  if (!la || !lb || a === b) return tree;
  const slotA = la.slotId ?? la.id;
  const slotB = lb.slotId ?? lb.id;
  return mapLeaves(tree, (l) => {
    if (l.id === a) return { ...lb, slotId: slotA };
    if (l.id === b) return { ...la, slotId: slotB };
    return l;
  });
}
