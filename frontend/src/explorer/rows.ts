// The list the explorer draws: its tree flattened depth-first, and the keys that move through it.
import type { DirEntry } from "../frame/calls";
import { join } from "./paths";
import type { TreeState } from "./tree";

export type Row =
  | { kind: "entry"; path: string; entry: DirEntry; depth: number; ignored: boolean }
  | { kind: "rename"; path: string; entry: DirEntry; depth: number }
  | { kind: "create"; parentPath: string; createKind: "file" | "dir"; depth: number }
  | { kind: "loading"; path: string; depth: number }
  | { kind: "error"; path: string; message: string; depth: number };

export const ROW_HEIGHT = 24;
export const OVERSCAN = 8;
export const indent = (depth: number) => 6 + 12 * depth;

export function buildRows(s: Pick<TreeState, "nodes" | "expanded" | "pendingCreate" | "renaming">, root: string): Row[] {
  const out: Row[] = [];
  const children = (folder: string, depth: number, ignored: boolean) => {
    if (s.pendingCreate?.parentPath === folder) out.push({ kind: "create", parentPath: folder, createKind: s.pendingCreate.kind, depth });
    const node = s.nodes.get(folder);
    if (!node || node.status === "loading") {
      if (folder !== root) out.push({ kind: "loading", path: folder, depth });
      return;
    }
    if (node.status === "error") {
      if (folder !== root) out.push({ kind: "error", path: folder, message: node.message, depth });
      return;
    }
    for (const entry of node.entries) {
      const path = join(folder, entry.name);
      const muted = ignored || !!entry.gitignored;
      if (s.renaming === path) out.push({ kind: "rename", path, entry, depth });
      else out.push({ kind: "entry", path, entry, depth, ignored: muted });
      if (entry.kind === "dir" && s.expanded.has(path)) children(path, depth + 1, muted);
    }
  };
  children(root, 0, false);
  return out;
}

type EntryRow = Extract<Row, { kind: "entry" }>;
const isFolder = (r: EntryRow | undefined): boolean => r?.entry.kind === "dir";

export type KeyAction =
  | { kind: "select"; path: string }
  | { kind: "toggle"; path: string }
  | { kind: "open"; path: string }
  | { kind: "none" };

// What a navigation key does with the selection. Only entry rows can be selected.
export function keyAction(rows: readonly Row[], selected: string | null, key: string, expanded: ReadonlySet<string>, root: string, parentOf: (p: string) => string): KeyAction {
  const entries = rows.filter((r): r is EntryRow => r.kind === "entry");
  if (entries.length === 0) return { kind: "none" };
  const at = entries.findIndex((r) => r.path === selected);
  const row = entries[at];
  const pick = (i: number): KeyAction => ({ kind: "select", path: (entries[Math.max(0, Math.min(entries.length - 1, i))] as EntryRow).path });
  switch (key) {
    case "ArrowDown":
      return at < 0 ? pick(0) : pick(at + 1);
    case "ArrowUp":
      return at < 0 ? pick(entries.length - 1) : pick(at - 1);
    case "ArrowRight":
      if (!row || !isFolder(row)) return { kind: "none" };
      return expanded.has(row.path) ? (at + 1 < entries.length ? pick(at + 1) : { kind: "none" }) : { kind: "toggle", path: row.path };
    case "ArrowLeft": {
      if (!row) return { kind: "none" };
      if (isFolder(row) && expanded.has(row.path)) return { kind: "toggle", path: row.path };
      const up = parentOf(row.path);
      return up !== root && entries.some((r) => r.path === up) ? { kind: "select", path: up } : { kind: "none" };
    }
    case "Enter":
      if (!row) return { kind: "none" };
      return isFolder(row) ? { kind: "toggle", path: row.path } : { kind: "open", path: row.path };
    default:
      return { kind: "none" };
  }
}
