// Each space's tabs as saved in the spaces file, and the tabs rebuilt from them (cold: terminals
// start, files load, only when first shown).
import { leaves, type PaneNode } from "../workbench/paneTree";
import { lastSegment } from "../workbench/paths";
import { previewTitle, type Ids, type Tab, type TabsState, type TerminalTab } from "../workbench/tabs";

export type SavedPane =
  | { kind: "leaf"; cwd?: string; active?: true }
  | { kind: "split"; dir: "row" | "col"; children: SavedPane[] };

export type SavedTab =
  | { kind: "terminal"; tree: SavedPane; blocks?: true; customTitle?: string }
  | { kind: "editor"; path: string }
  | { kind: "preview"; url: string }
  | { kind: "markdown"; path: string };

export interface SpaceState {
  tabs: SavedTab[];
  activeTabIndex: number;
}

function savePane(node: PaneNode, activeLeafId: number): SavedPane {
  if (node.kind === "leaf") {
    const out: SavedPane = { kind: "leaf" };
    if (node.cwd) out.cwd = node.cwd;
    if (node.id === activeLeafId) out.active = true;
    return out;
  }
  return { kind: "split", dir: node.dir, children: node.children.map((c) => savePane(c, activeLeafId)) };
}

// Private terminals and the diff, history and commit views are never saved.
export function saveTab(t: Tab): SavedTab | null {
  switch (t.kind) {
    case "terminal": {
      if (t.private) return null;
      const out: SavedTab = { kind: "terminal", tree: savePane(t.paneTree, t.activeLeafId) };
      if (t.blocks) out.blocks = true;
      if (t.customTitle) out.customTitle = t.customTitle;
      return out;
    }
    case "editor":
      return { kind: "editor", path: t.path };
    case "markdown":
      return { kind: "markdown", path: t.path };
    case "preview":
      return { kind: "preview", url: t.url };
    default:
      return null;
  }
}

// The saved state of every space that has tabs. For the active space the active index is the
// active tab's position among the saved tabs when it is one of them, else `previous` (or 0).
export function saveSpaces(
  s: TabsState,
  activeSpaceId: string | null,
  previous: (spaceId: string) => number | undefined,
): Map<string, SpaceState> {
  const out = new Map<string, SpaceState>();
  const order: string[] = [];
  const bySpace = new Map<string, Tab[]>();
  for (const t of s.tabs) {
    if (!bySpace.has(t.spaceId)) {
      bySpace.set(t.spaceId, []);
      order.push(t.spaceId);
    }
    bySpace.get(t.spaceId)?.push(t);
  }
  for (const spaceId of order) {
    const tabs = bySpace.get(spaceId) ?? [];
    const saved: SavedTab[] = [];
    let activeIndex = -1;
    for (const t of tabs) {
      const st = saveTab(t);
      if (!st) continue;
      if (t.id === s.activeId) activeIndex = saved.length;
      saved.push(st);
    }
    const idx = spaceId === activeSpaceId && activeIndex >= 0 ? activeIndex : (previous(spaceId) ?? 0);
    out.set(spaceId, { tabs: saved, activeTabIndex: idx });
  }
  return out;
}

// ---- restoring

function restorePane(p: unknown, ids: Ids, activeOut: { id: number | null }): PaneNode | null {
  if (!p || typeof p !== "object") return null;
  const node = p as Record<string, unknown>;
  if (node.kind === "leaf") {
    const id = ids();
    if (node.active === true && activeOut.id === null) activeOut.id = id;
    return { kind: "leaf", id, cwd: typeof node.cwd === "string" ? node.cwd : null };
  }
  if (node.kind === "split") {
    const kids = Array.isArray(node.children) ? node.children : [];
    if (kids.length === 0) return { kind: "leaf", id: ids(), cwd: null };
    if (kids.length === 1) return restorePane(kids[0], ids, activeOut);
    const id = ids();
    const children = kids.map((k) => restorePane(k, ids, activeOut)).filter((c): c is PaneNode => c !== null);
    if (children.length === 0) return { kind: "leaf", id: ids(), cwd: null };
    if (children.length === 1) return children[0] as PaneNode;
    return { kind: "split", id, dir: node.dir === "col" ? "col" : "row", children };
  }
  return null;
}

// One saved tab as a cold tab of the space; null when it cannot be rebuilt.
export function restoreTab(saved: unknown, spaceId: string, ids: Ids): Tab | null {
  if (!saved || typeof saved !== "object") return null;
  const t = saved as Record<string, unknown>;
  switch (t.kind) {
    case "terminal": {
      const id = ids();
      const active = { id: null as number | null };
      const tree = restorePane(t.tree ?? { kind: "leaf" }, ids, active);
      if (!tree) return null;
      const all = leaves(tree);
      const activeLeaf = all.find((l) => l.id === active.id) ?? (all[0] as (typeof all)[0]);
      const cwd = activeLeaf.cwd ?? all[0]?.cwd ?? null;
      const blocks = t.blocks === true;
      const customTitle = typeof t.customTitle === "string" && t.customTitle ? t.customTitle : undefined;
      const tab: TerminalTab = {
        id,
        kind: "terminal",
        spaceId,
        title: customTitle ?? (lastSegment(cwd) || (blocks ? "blocks" : "shell")),
        cwd,
        paneTree: tree,
        activeLeafId: activeLeaf.id,
        blocks,
        private: false,
        cold: true,
      };
      if (customTitle) tab.customTitle = customTitle;
      return tab;
    }
    case "editor":
      if (typeof t.path !== "string") return null;
      return { id: ids(), kind: "editor", spaceId, title: lastSegment(t.path), path: t.path, dirty: false, preview: false, cold: true };
    case "markdown":
      if (typeof t.path !== "string") return null;
      return { id: ids(), kind: "markdown", spaceId, title: lastSegment(t.path), path: t.path, cold: true };
    case "preview":
      if (typeof t.url !== "string") return null;
      return { id: ids(), kind: "preview", spaceId, title: previewTitle(t.url), url: t.url, cold: true };
    default:
      return null;
  }
}

export function restoreSpace(state: unknown, spaceId: string, ids: Ids): Tab[] {
  const tabs = (state as { tabs?: unknown } | null)?.tabs;
  if (!Array.isArray(tabs)) return [];
  return tabs.map((t) => restoreTab(t, spaceId, ids)).filter((t): t is Tab => t !== null);
}

// Remembers what this window last wrote per space, so that only changed states are written.
export class SpaceSaver {
  private written = new Map<string, string>();
  private indexes = new Map<string, number>();

  // `initial`: the active index read at boot per space; `empty`: the spaces read with no tabs.
  constructor(initial: Record<string, number> = {}, empty: readonly string[] = []) {
    for (const [k, v] of Object.entries(initial)) this.indexes.set(k, v);
    for (const id of empty) this.written.set(id, JSON.stringify({ tabs: [], activeTabIndex: 0 }));
  }

  // The states that differ from the last write; they count as written from now on. A space of
  // `spaceIds` left without tabs is written empty, or its old state would bring back tabs that have
  // moved elsewhere since.
  changes(s: TabsState, activeSpaceId: string | null, spaceIds: readonly string[] = []): Map<string, SpaceState> {
    const all = saveSpaces(s, activeSpaceId, (id) => this.indexes.get(id));
    for (const id of spaceIds) if (!all.has(id)) all.set(id, { tabs: [], activeTabIndex: 0 });
    const out = new Map<string, SpaceState>();
    for (const [id, st] of all) {
      const text = JSON.stringify(st);
      this.indexes.set(id, st.activeTabIndex);
      if (this.written.get(id) === text) continue;
      this.written.set(id, text);
      out.set(id, st);
    }
    return out;
  }

  forget(spaceId: string): void {
    this.written.delete(spaceId);
    this.indexes.delete(spaceId);
  }
}
