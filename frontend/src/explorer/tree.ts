// The file tree of one explorer root: folder states, expansion, the back end's watches, and the
// inline create and rename fields. One tree lives while the explorer shows its root.
import { createStore, type StoreApi } from "zustand/vanilla";

import { listen } from "../frame/bridge";
import { copyPaths, createDir, createFile, deletePath, readDir, renamePath, watchAdd, watchRemove, type DirEntry } from "../frame/calls";
import { clock } from "../lib/clock";
import { prefs, usePrefs } from "../prefs/state";
import { toast } from "../ui/toasts";
import { recallExpanded, rememberExpanded } from "./memory";
import { baseName, join, parent, within } from "./paths";

export type FolderState = { status: "loading" } | { status: "loaded"; entries: DirEntry[] } | { status: "error"; message: string };

export interface PendingCreate {
  parentPath: string;
  kind: "file" | "dir";
}

export interface TreeState {
  nodes: ReadonlyMap<string, FolderState>;
  expanded: ReadonlySet<string>;
  watched: ReadonlySet<string>;
  pendingCreate: PendingCreate | null;
  renaming: string | null;
}

export interface TreeHooks {
  onPathRenamed(from: string, to: string): void;
  onPathDeleted(path: string): void;
}

export interface FileTree {
  readonly root: string;
  readonly store: StoreApi<TreeState>;
  toggle(path: string): void;
  expand(path: string): void;
  refresh(path: string): Promise<void>;
  beginCreate(parentPath: string, kind: "file" | "dir"): void;
  cancelCreate(): void;
  commitCreate(name: string): Promise<void>;
  beginRename(path: string): void;
  cancelRename(): void;
  commitRename(name: string): Promise<void>;
  deletePath(path: string): Promise<void>;
  movePath(source: string, target: string): Promise<void>;
  joinPath(folder: string, name: string): string;
  // Files dropped from the desktop, copied into a folder.
  copyInto(sources: string[], target: string): Promise<void>;
  // A batch of the back end's change events.
  changed(paths: readonly string[]): void;
  dispose(): void;
}

// Only name, kind and the ignore flag show; size and time changes alone redraw nothing.
function sameEntries(a: readonly DirEntry[], b: readonly DirEntry[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((e, i) => {
    const o = b[i] as DirEntry;
    return e.name === o.name && e.kind === o.kind && !!e.gitignored === !!o.gitignored;
  });
}

// How often an open folder that the back end does not watch (one of its skipped names, outside the
// authorised roots, or past the watch limit) is read again.
export const WATCHLESS_POLL_MS = 3000;

export function createFileTree(root: string, hooks: TreeHooks): FileTree {
  const expanded = new Set(recallExpanded(root));
  const store = createStore<TreeState>(() => ({
    nodes: new Map(),
    expanded,
    watched: new Set([root, ...expanded]),
    pendingCreate: null,
    renaming: null,
  }));
  const get = store.getState;
  const set = (patch: Partial<TreeState>) => store.setState(patch);
  let disposed = false;
  // The newest read of each folder; an older answer, or one for a folder since dropped, is ignored.
  const reads = new Map<string, number>();
  let readSeq = 0;

  const setNode = (path: string, node: FolderState) => set({ nodes: new Map(get().nodes).set(path, node) });

  // What the back end answered for each watched folder: the canonical folder its events name, when
  // that differs from the tree's path (a link), or that it reports nothing (read again on a timer).
  const aliases = new Map<string, string>();
  const unreported = new Set<string>();
  function watch(paths: string[]): void {
    if (paths.length === 0) return;
    watchAdd(paths).then(
      (answer) => {
        if (disposed || !Array.isArray(answer)) return;
        paths.forEach((p, i) => {
          if (!get().watched.has(p)) return;
          const canonical = answer[i];
          if (typeof canonical !== "string") unreported.add(p);
          else if (canonical !== p) aliases.set(canonical, p);
        });
        schedulePoll();
      },
      () => {},
    );
  }
  function unwatch(paths: string[]): void {
    if (paths.length === 0) return;
    const gone = new Set(paths);
    for (const p of paths) unreported.delete(p);
    for (const [canonical, p] of aliases) if (gone.has(p)) aliases.delete(canonical);
    watchRemove(paths).catch(() => {});
  }
  let stopPoll: (() => void) | null = null;
  function schedulePoll(): void {
    if (stopPoll || disposed || unreported.size === 0) return;
    stopPoll = clock.after(WATCHLESS_POLL_MS, () => {
      stopPoll = null;
      if (disposed) return;
      if (typeof document === "undefined" || !document.hidden)
        for (const p of unreported) if (get().nodes.get(p)?.status === "loaded") void load(p);
      schedulePoll();
    });
  }
  // An event's path as the tree names it: its folder through the alias the watch answered.
  function shownPath(p: string): string {
    const direct = aliases.get(p);
    if (direct) return direct;
    const up = aliases.get(parent(p));
    return up ? join(up, baseName(p)) : p;
  }

  async function load(path: string): Promise<void> {
    const mine = ++readSeq;
    reads.set(path, mine);
    if (get().nodes.get(path)?.status !== "loaded") setNode(path, { status: "loading" });
    let entries: DirEntry[];
    try {
      entries = await readDir(path, prefs().explorerGitDecorations, prefs().showHidden);
    } catch (e) {
      if (!disposed && reads.get(path) === mine) setNode(path, { status: "error", message: String(e) });
      return;
    }
    if (disposed || reads.get(path) !== mine) return;
    const old = get().nodes.get(path);
    if (old?.status === "loaded" && sameEntries(old.entries, entries)) return;
    dropVanished(path, entries);
    setNode(path, { status: "loaded", entries });
  }

  // Folders of `path` that are gone, and everything below them, leave the tree and its watches.
  function dropVanished(path: string, entries: readonly DirEntry[]): void {
    const s = get();
    const dirs = new Set(entries.filter((e) => e.kind === "dir").map((e) => join(path, e.name)));
    const known = new Set([...s.nodes.keys(), ...s.expanded, ...s.watched]);
    const gone = [...known].filter((p) => p !== path && join(path, baseName(p)) === p && !dirs.has(p));
    if (gone.length === 0) return;
    const dropped = (p: string) => gone.some((g) => within(p, g));
    const nodes = new Map([...s.nodes].filter(([p]) => !dropped(p)));
    for (const p of s.nodes.keys()) if (dropped(p)) reads.delete(p);
    const released = [...s.watched].filter(dropped);
    set({
      nodes,
      expanded: new Set([...s.expanded].filter((p) => !dropped(p))),
      watched: new Set([...s.watched].filter((p) => !dropped(p))),
    });
    unwatch(released);
  }

  function expand(path: string): void {
    const s = get();
    if (s.expanded.has(path)) return;
    const patch: Partial<TreeState> = { expanded: new Set(s.expanded).add(path) };
    const fresh = !s.watched.has(path);
    if (fresh) patch.watched = new Set(s.watched).add(path);
    set(patch);
    if (fresh) watch([path]);
    void load(path);
  }

  function toggle(path: string): void {
    const s = get();
    if (!s.expanded.has(path)) return expand(path);
    const next = new Set(s.expanded);
    next.delete(path);
    if (!s.watched.has(path)) return set({ expanded: next });
    const watched = new Set(s.watched);
    watched.delete(path);
    set({ expanded: next, watched });
    unwatch([path]);
  }

  function reloadLoaded(): void {
    for (const [path, node] of get().nodes) if (node.status === "loaded") void load(path);
  }

  // Folder reads follow the two preferences they send.
  let shown = [prefs().showHidden, prefs().explorerGitDecorations];
  const offPrefs = usePrefs.subscribe((p) => {
    if (p.showHidden === shown[0] && p.explorerGitDecorations === shown[1]) return;
    shown = [p.showHidden, p.explorerGitDecorations];
    reloadLoaded();
  });

  function changed(events: readonly string[]): void {
    const nodes = get().nodes;
    const due = new Set<string>();
    for (const p of events.map(shownPath)) {
      const up = parent(p);
      if (nodes.get(up)?.status === "loaded") due.add(up);
      if (nodes.get(p)?.status === "loaded") due.add(p);
    }
    for (const p of due) void load(p);
  }

  let offChanged: (() => void) | null = null;
  listen<{ paths?: string[] }>("fs:changed", (e) => changed(e.payload?.paths ?? [])).then(
    (off) => (disposed ? off() : (offChanged = off)),
    () => {},
  );

  // Entering the root: it and its remembered folders load and are watched in one call.
  void load(root);
  for (const p of expanded) void load(p);
  watch([...get().watched]);

  return {
    root,
    store,
    toggle,
    expand,
    // A folder and every open folder below it, read again: folders without events catch up too.
    async refresh(path) {
      const open = [...get().nodes].filter(([p, n]) => p !== path && n.status === "loaded" && within(p, path)).map(([p]) => p);
      await Promise.all([load(path), ...open.map(load)]);
    },
    beginCreate(parentPath, kind) {
      set({ renaming: null });
      if (parentPath !== root) expand(parentPath);
      if (!get().nodes.has(parentPath)) void load(parentPath);
      set({ pendingCreate: { parentPath, kind } });
    },
    cancelCreate: () => set({ pendingCreate: null }),
    async commitCreate(name) {
      const pending = get().pendingCreate;
      set({ pendingCreate: null });
      const n = name.trim();
      if (!pending || !n) return;
      const command = pending.kind === "dir" ? "fs_create_dir" : "fs_create_file";
      try {
        await (pending.kind === "dir" ? createDir : createFile)(join(pending.parentPath, n));
      } catch (e) {
        console.error(`${command} failed:`, e);
        return;
      }
      await load(pending.parentPath);
    },
    beginRename: (path) => set({ pendingCreate: null, renaming: path }),
    cancelRename: () => set({ renaming: null }),
    async commitRename(name) {
      const from = get().renaming;
      set({ renaming: null });
      const n = name.trim();
      if (from === null || !n || n === baseName(from)) return;
      const to = join(parent(from), n);
      try {
        await renamePath(from, to);
      } catch (e) {
        console.error("fs_rename failed:", e);
        return;
      }
      hooks.onPathRenamed(from, to);
      await load(parent(from));
    },
    async deletePath(path) {
      try {
        await deletePath(path);
      } catch (e) {
        console.error("fs_delete failed:", e);
        return;
      }
      hooks.onPathDeleted(path);
      await load(parent(path));
    },
    async movePath(source, target) {
      const name = baseName(source);
      const dest = join(target, name);
      if (dest === source) return;
      const there = get().nodes.get(target);
      if (there?.status === "loaded" && there.entries.some((e) => e.name === name)) {
        console.warn(`move skipped: "${name}" already exists in ${target}`);
        return;
      }
      try {
        await renamePath(source, dest);
      } catch (e) {
        console.error("fs_rename (move) failed:", e);
        return;
      }
      hooks.onPathRenamed(source, dest);
      await Promise.all([load(parent(source)), load(target)]);
    },
    joinPath: join,
    async copyInto(sources, target) {
      try {
        await copyPaths(sources, target);
      } catch (e) {
        toast(`Copy failed: ${String(e)}`, "error");
        return;
      }
      await load(target);
    },
    changed,
    dispose() {
      if (disposed) return;
      disposed = true;
      stopPoll?.();
      offPrefs();
      offChanged?.();
      const s = get();
      rememberExpanded(root, s.expanded);
      unwatch([...s.watched]);
    },
  };
}
