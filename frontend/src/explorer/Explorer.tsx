// The explorer panel of the side bar: the header, the search field, and the virtualised tree with
// its menus, inline fields, drags and drops.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useStore } from "zustand";

import { canonicalize } from "../frame/calls";
import { currentWindow } from "../frame/shell";
import { clock } from "../lib/clock";
import { usePrefs } from "../prefs/state";
import { fileIconUrl, useFileIcons, type IconLookup } from "../ui/fileIcons";
import { Glyph } from "../ui/glyphs";
import { ContextMenu, IconButton, MenuItem, MenuSeparator } from "../ui/menu";
import { closeDeleted, followRename, openPath } from "../workbench/actions";
import { useWorkbench } from "../workbench/store";
import { activeTab } from "../workbench/tabs";
import type { SidebarViewProps } from "../workbench/views";
import { copyPath, copyRelativePath, openInTerminal, reveal } from "./actions";
import { attachToAgent } from "./agent";
import { DRAG_THRESHOLD, HOVER_EXPAND, LABEL_OFFSET, dropTarget, pagePoint, type Hovered } from "./drag";
import { LETTER_COLOUR, gitLetters, letterOf, repoApplies, useRepoStatus, type GitLetter } from "./git";
import { NameField } from "./NameField";
import { baseName, parent } from "./paths";
import { ROW_HEIGHT, OVERSCAN, buildRows, indent, keyAction, type Row } from "./rows";
import { createSearch, type ExplorerSearch } from "./search";
import { createFileTree, type FileTree } from "./tree";
import "./explorer.css";

// The mounted explorer, for the search shortcut.
export interface ExplorerHandle {
  openSearch(): void;
  closeSearch(): void;
  searchFocused(): boolean;
}
let mounted: ExplorerHandle | null = null;
export const mountedExplorer = () => mounted;

const hooks = { onPathRenamed: (from: string, to: string) => void followRename(from, to), onPathDeleted: (p: string) => void closeDeleted(p) };

export function Explorer({ root, visible }: SidebarViewProps) {
  return (
    <div className="ex-root" hidden={!visible}>
      {root ? <RootView key={root} root={root} /> : <div className="ex-note">No current directory</div>}
    </div>
  );
}

function useTree(root: string): FileTree | null {
  const [tree, setTree] = useState<FileTree | null>(null);
  useEffect(() => {
    const t = createFileTree(root, hooks);
    setTree(t);
    return () => t.dispose();
  }, [root]);
  return tree;
}

const activeFile = (s: ReturnType<typeof useWorkbench.getState>) => {
  const t = activeTab(s.tabs);
  return t && (t.kind === "editor" || t.kind === "markdown") ? t.path : null;
};
// The same file by its canonical path, which the tree holds when the editor came through a link.
const activeRealFile = (s: ReturnType<typeof useWorkbench.getState>) => {
  const t = activeTab(s.tabs);
  return t && t.kind === "editor" ? (t.realPath ?? null) : null;
};

type Menu = { x: number; y: number } & ({ kind: "entry"; path: string; isDir: boolean } | { kind: "empty" } | { kind: "hit"; path: string; isDir: boolean });

// Git letters of the root's entries, or null while colouring is off or no status applies.
function useGitLookup(root: string): ((path: string) => GitLetter | undefined) | null {
  const on = usePrefs((p) => p.explorerGitDecorations);
  const status = useRepoStatus((s) => s.status);
  const [canonical, setCanonical] = useState<{ root: string; path: string | null } | null>(null);
  const known = on && status !== null;
  useEffect(() => {
    if (!known) return;
    let live = true;
    canonicalize(root).then(
      (path) => live && setCanonical({ root, path }),
      () => live && setCanonical({ root, path: null }),
    );
    return () => {
      live = false;
    };
  }, [root, known]);
  return useMemo(() => {
    if (!on || !status) return null;
    const canon = canonical?.root === root ? canonical.path : null;
    if (!repoApplies(status.repoRoot, root, canon)) return null;
    const letters = gitLetters(status.changedFiles);
    const bases = { repoRoot: status.repoRoot, root, canonical: canon };
    return (path: string) => letterOf(letters, path, bases);
  }, [on, status, canonical, root]);
}

function RootView({ root }: { root: string }) {
  const tree = useTree(root);
  const search = useMemo(() => createSearch(), []);
  useEffect(() => () => search.dispose(), [search]);
  const searchOpen = useStore(search.store, (s) => s.open);
  const query = useStore(search.store, (s) => s.query);
  const searchInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const handle: ExplorerHandle = {
      openSearch: () => {
        search.open();
        requestAnimationFrame(() => searchInput.current?.focus());
      },
      closeSearch: () => search.close(),
      searchFocused: () => !!searchInput.current && document.activeElement === searchInput.current,
    };
    mounted = handle;
    return () => {
      if (mounted === handle) mounted = null;
    };
  }, [search]);

  const rootNode = tree ? <RootState tree={tree} /> : null;
  return (
    <>
      <div className="ex-head">
        <div className="ex-head-root" title={root}>
          <Glyph name="folder" size={14} />
          <span>{baseName(root) || root}</span>
        </div>
        <div className="ex-head-buttons">
          <IconButton glyph="search" title="Search files" className="wb-tiny" onClick={() => (searchOpen ? search.close() : mounted?.openSearch())} />
          <IconButton glyph="plus" title="New file" className="wb-tiny" onClick={() => tree?.beginCreate(root, "file")} />
          <IconButton glyph="folder" title="New folder" className="wb-tiny" onClick={() => tree?.beginCreate(root, "dir")} />
          <IconButton glyph="history" title="Refresh" className="wb-tiny" onClick={() => void tree?.refresh(root)} />
        </div>
      </div>
      {searchOpen ? <SearchField search={search} root={root} inputRef={searchInput} /> : null}
      {rootNode}
      {tree ? (
        query.trim() !== "" && searchOpen ? (
          <SearchResults search={search} root={root} tree={tree} />
        ) : (
          <TreeList tree={tree} root={root} searchOpen={searchOpen} />
        )
      ) : null}
    </>
  );
}

function RootState({ tree }: { tree: FileTree }) {
  const node = useStore(tree.store, (s) => s.nodes.get(tree.root));
  if (!node || node.status === "loading") return <div className="ex-note">Loading…</div>;
  if (node.status === "error") return <div className="ex-note ex-error">{node.message}</div>;
  return null;
}

const rowKey = (r: Row) => (r.kind === "create" ? `+${r.parentPath}` : r.kind === "loading" || r.kind === "error" ? `${r.kind}:${r.path}` : r.path);

interface DragState {
  source: string;
  start: { x: number; y: number };
  at: { x: number; y: number } | null;
}

function TreeList({ tree, root, searchOpen }: { tree: FileTree; root: string; searchOpen: boolean }) {
  const nodes = useStore(tree.store, (s) => s.nodes);
  const expanded = useStore(tree.store, (s) => s.expanded);
  const pendingCreate = useStore(tree.store, (s) => s.pendingCreate);
  const renaming = useStore(tree.store, (s) => s.renaming);
  const rows = useMemo(() => buildRows({ nodes, expanded, pendingCreate, renaming }, root), [nodes, expanded, pendingCreate, renaming, root]);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const icons = useFileIcons();
  const git = useGitLookup(root);

  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (i) => rowKey(rows[i] as Row),
  });

  const select = useCallback(
    (path: string) => {
      setSelected(path);
      const i = rows.findIndex((r) => r.kind === "entry" && r.path === path);
      if (i >= 0) v.scrollToIndex(i, { align: "auto" });
    },
    [rows, v],
  );

  // The active editor's file is selected once per change of that file.
  const opened = useWorkbench(activeFile);
  const real = useWorkbench(activeRealFile);
  const followed = useRef<string | null>(null);
  useEffect(() => {
    const listed = (p: string | null) => !!p && rows.some((r) => r.kind === "entry" && r.path === p);
    const active = listed(opened) ? opened : listed(real) ? real : null;
    if (!active || followed.current === opened) return;
    followed.current = opened;
    select(active);
  }, [opened, real, rows, select]);

  // A folder hovered by a drag or a drop opens after a while.
  useEffect(() => {
    if (target === null || target === root || tree.store.getState().expanded.has(target)) return;
    return clock.after(HOVER_EXPAND, () => tree.expand(target));
  }, [target, root, tree]);

  const hoveredAt = useCallback((x: number, y: number): { inList: boolean; hovered: Hovered | null } => {
    const el = document.elementFromPoint(x, y);
    const list = listRef.current;
    if (!el || !list || !list.contains(el)) return { inList: false, hovered: null };
    const row = el.closest<HTMLElement>(".ex-row[data-path]");
    return { inList: true, hovered: row ? { path: row.dataset.path as string, isDir: row.dataset.dir === "1" } : null };
  }, []);

  // Dragging an entry inside the tree moves it.
  const pressed = useRef<DragState | null>(null);
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = pressed.current;
      if (!p) return;
      // The button is up: its release went elsewhere, or another pointer moved. No drag comes of it,
      // and the click that follows stays a click.
      if ((e.buttons & 1) === 0) {
        pressed.current = null;
        if (p.at) {
          setDrag(null);
          setTarget(null);
        }
        return;
      }
      if (!p.at && Math.hypot(e.clientX - p.start.x, e.clientY - p.start.y) < DRAG_THRESHOLD) return;
      p.at = { x: e.clientX, y: e.clientY };
      setDrag({ ...p });
      const { inList, hovered } = hoveredAt(e.clientX, e.clientY);
      setTarget(inList ? dropTarget(hovered, root, p.source) : null);
    };
    const up = (e: PointerEvent) => {
      const p = pressed.current;
      pressed.current = null;
      if (!p?.at) return;
      setDrag(null);
      setTarget(null);
      // The click that ends a drag selects and opens nothing.
      const swallow = (c: Event) => c.stopPropagation();
      window.addEventListener("click", swallow, true);
      clock.after(0, () => window.removeEventListener("click", swallow, true));
      const { inList, hovered } = hoveredAt(e.clientX, e.clientY);
      const to = inList ? dropTarget(hovered, root, p.source) : null;
      if (to !== null) void tree.movePath(p.source, to);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [hoveredAt, root, tree]);

  // Files dragged in from the desktop are copied into the folder they are dropped on.
  useEffect(() => {
    const at = (p: { x: number; y: number }) => {
      const q = pagePoint(p, { width: window.innerWidth, height: window.innerHeight, ratio: window.devicePixelRatio });
      const { inList, hovered } = hoveredAt(q.x, q.y);
      return inList ? dropTarget(hovered, root, null) : null;
    };
    const off = currentWindow.onDragDropEvent((e) => {
      if (e.type === "leave") return setTarget(null);
      const to = at(e.position);
      if (e.type !== "drop") return setTarget(to);
      setTarget(null);
      if (to !== null && e.paths.length > 0) void tree.copyInto(e.paths, to);
    });
    off.catch((e) => console.error("[vorn] explorer drop listen failed:", e));
    return () => void off.then((f) => f(), () => {});
  }, [hoveredAt, root, tree]);

  const editing = pendingCreate !== null || renaming !== null;
  const onKey = (e: React.KeyboardEvent) => {
    if (e.target !== listRef.current || editing || searchOpen) return;
    const a = keyAction(rows, selected, e.key, expanded, root, parent);
    if (a.kind === "none") return;
    e.preventDefault();
    if (a.kind === "select") select(a.path);
    else if (a.kind === "toggle") tree.toggle(a.path);
    else openPath(a.path, false);
  };

  const entryProps = (r: Extract<Row, { kind: "entry" }>) => ({
    onClick: () => {
      setSelected(r.path);
      if (r.entry.kind === "dir") tree.toggle(r.path);
      else openPath(r.path, false);
    },
    onDoubleClick: () => r.entry.kind !== "dir" && tree.beginRename(r.path),
    onContextMenu: (e: React.MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setSelected(r.path);
      setMenu({ kind: "entry", path: r.path, isDir: r.entry.kind === "dir", x: e.clientX, y: e.clientY });
    },
    onPointerDown: (e: React.PointerEvent) => {
      if (e.button !== 0) return;
      pressed.current = { source: r.path, start: { x: e.clientX, y: e.clientY }, at: null };
    },
  });

  const row = (r: Row, style: CSSProperties): ReactNode => {
    const pad = { paddingLeft: indent(r.depth) };
    switch (r.kind) {
      case "loading":
        return <div className="ex-row ex-muted" style={{ ...style, ...pad }}>Loading…</div>;
      case "error":
        return <div className="ex-row ex-error" style={{ ...style, ...pad }} title={r.message}>{r.message}</div>;
      case "create":
        return (
          <div className="ex-row ex-editing" style={{ ...style, ...pad }}>
            <span className="ex-twisty" />
            <EntryIcon icons={icons} name="" isDir={r.createKind === "dir"} open={false} />
            <NameField initial="" placeholder={r.createKind === "dir" ? "New folder" : "New file"} onCommit={(n) => void tree.commitCreate(n)} onCancel={tree.cancelCreate} />
          </div>
        );
      case "rename":
        return (
          <div className="ex-row ex-editing" style={{ ...style, ...pad }}>
            <span className="ex-twisty" />
            <EntryIcon icons={icons} name={r.entry.name} isDir={r.entry.kind === "dir"} open={expanded.has(r.path)} />
            <NameField initial={r.entry.name} placeholder="" onCommit={(n) => void tree.commitRename(n)} onCancel={tree.cancelRename} />
          </div>
        );
      case "entry": {
        const isDir = r.entry.kind === "dir";
        const open = isDir && expanded.has(r.path);
        const isSelected = selected === r.path;
        const letter = !r.ignored && !isSelected && git ? git(r.path) : undefined;
        const cls = ["ex-row", "ex-entry", isSelected ? "ex-selected" : "", r.ignored ? "ex-ignored" : "", target === r.path ? "ex-drop" : "", drag?.source === r.path ? "ex-dragged" : ""];
        return (
          <div
            className={cls.filter(Boolean).join(" ")}
            style={{ ...style, ...pad, ...(letter ? { color: LETTER_COLOUR[letter] } : {}) }}
            data-path={r.path}
            data-dir={isDir ? "1" : "0"}
            role="treeitem"
            aria-selected={isSelected}
            aria-expanded={isDir ? open : undefined}
            title={r.path}
            {...entryProps(r)}
          >
            <span className="ex-twisty">{isDir ? <Glyph name={open ? "chevron" : "chevronRight"} size={12} /> : null}</span>
            <EntryIcon icons={icons} name={r.entry.name} isDir={isDir} open={open} />
            <span className="ex-label">{r.entry.name}</span>
            {letter ? <span className="ex-letter">{letter}</span> : null}
          </div>
        );
      }
    }
  };

  return (
    <>
      <div
        ref={listRef}
        className={`ex-list${target === root ? " ex-drop-root" : ""}`}
        role="tree"
        tabIndex={0}
        onKeyDown={onKey}
        onFocus={(e) => {
          if (e.target !== e.currentTarget || selected !== null) return;
          const first = rows.find((r) => r.kind === "entry");
          if (first && first.kind === "entry") setSelected(first.path);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ kind: "empty", x: e.clientX, y: e.clientY });
        }}
      >
        <div className="ex-rows" style={{ height: v.getTotalSize() }}>
          {v.getVirtualItems().map((item) => (
            <Fragment key={item.key}>{row(rows[item.index] as Row, { transform: `translateY(${item.start}px)` })}</Fragment>
          ))}
        </div>
      </div>
      {drag?.at ? (
        <div className="ex-drag-label" style={{ left: drag.at.x + LABEL_OFFSET.x, top: drag.at.y + LABEL_OFFSET.y }}>
          {baseName(drag.source)}
        </div>
      ) : null}
      {menu ? <TreeMenu menu={menu} root={root} tree={tree} onClose={() => setMenu(null)} /> : null}
    </>
  );
}

function EntryIcon({ icons, name, isDir, open }: { icons: IconLookup | null; name: string; isDir: boolean; open: boolean }) {
  const url = !icons ? "" : isDir ? icons.folderIcon(name, open) : fileIconUrl(icons, name || "file");
  return url ? <img className="ex-icon" src={url} alt="" draggable={false} /> : <span className="ex-icon" />;
}

// The entry, empty-area and search-result menus.
function TreeMenu({ menu, root, tree, onClose }: { menu: Menu; root: string; tree: FileTree; onClose(): void }) {
  const [confirming, setConfirming] = useState(false);
  const where = menu.kind === "empty" ? root : menu.isDir ? menu.path : parent(menu.path);
  const path = menu.kind === "empty" ? root : menu.path;
  const isDir = menu.kind === "empty" || menu.isDir;
  return (
    <ContextMenu x={menu.x} y={menu.y} onClose={onClose}>
      {menu.kind !== "empty" && !isDir ? <MenuItem label="Open" onClick={() => openPath(path, true)} /> : null}
      {isDir ? <MenuItem label="Open in Terminal" onClick={() => openInTerminal(path)} /> : null}
      <MenuItem label="Reveal in Finder" onClick={() => reveal(path)} />
      {menu.kind !== "hit" ? (
        <>
          <MenuSeparator />
          <MenuItem label="New File" onClick={() => tree.beginCreate(where, "file")} />
          <MenuItem label="New Folder" onClick={() => tree.beginCreate(where, "dir")} />
        </>
      ) : null}
      <MenuSeparator />
      <MenuItem label="Copy Path" onClick={() => copyPath(path)} />
      {menu.kind === "entry" ? <MenuItem label="Copy Relative Path" onClick={() => copyRelativePath(root, path)} /> : null}
      {menu.kind === "empty" ? <MenuItem label="Refresh" onClick={() => void tree.refresh(root)} /> : null}
      {menu.kind !== "empty" ? (
        <>
          <MenuSeparator />
          <MenuItem label="Attach to Agent" onClick={() => attachToAgent(path)} />
        </>
      ) : null}
      {menu.kind === "entry" ? (
        <>
          <MenuSeparator />
          <button
            type="button"
            role="menuitem"
            className="wb-menuitem ex-delete"
            onClick={(e) => {
              if (confirming) return void tree.deletePath(path);
              // The first click arms the entry and keeps the menu open.
              e.stopPropagation();
              setConfirming(true);
            }}
          >
            <Glyph name="trash" size={14} />
            <span className="wb-menuitem-label">{confirming ? "Click again to confirm" : "Delete"}</span>
          </button>
        </>
      ) : null}
    </ContextMenu>
  );
}

function SearchField({ search, root, inputRef }: { search: ExplorerSearch; root: string; inputRef: React.RefObject<HTMLInputElement | null> }) {
  const query = useStore(search.store, (s) => s.query);
  useEffect(() => {
    inputRef.current?.focus();
  }, [inputRef]);
  return (
    <div className="ex-search">
      <Glyph name="search" size={13} />
      <input
        ref={inputRef}
        className="ex-search-input"
        placeholder="Search files…"
        spellCheck={false}
        value={query}
        onChange={(e) => search.setQuery(e.target.value, root)}
        onKeyDown={(e) => {
          const s = search.store.getState();
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            search.move(e.key === "ArrowDown" ? 1 : -1);
          } else if (e.key === "Enter") {
            e.preventDefault();
            const hit = s.hits[s.selected];
            if (hit && !hit.is_dir) openPath(hit.path, false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            search.close();
          }
        }}
      />
      {query ? <IconButton glyph="close" title="Clear search" className="wb-tiny" onClick={() => (search.setQuery("", root), inputRef.current?.focus())} /> : null}
    </div>
  );
}

function SearchResults({ search, root, tree }: { search: ExplorerSearch; root: string; tree: FileTree }) {
  const { hits, truncated, awaiting, selected } = useStore(search.store);
  const [menu, setMenu] = useState<Menu | null>(null);
  const icons = useFileIcons();
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".ex-hit-selected")?.scrollIntoView({ block: "nearest" });
  }, [selected]);
  if (hits.length === 0) return <div className="ex-note">{awaiting ? "Searching…" : "No matches"}</div>;
  return (
    <div className="ex-list ex-hits" ref={listRef}>
      {hits.map((h: { path: string; rel: string; name: string; is_dir: boolean }, i: number) => (
        <div
          key={h.path}
          className={`ex-hit${i === selected ? " ex-hit-selected" : ""}`}
          title={h.path}
          onMouseMove={() => i !== selected && search.hover(i)}
          onClick={() => !h.is_dir && openPath(h.path, false)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ kind: "hit", path: h.path, isDir: h.is_dir, x: e.clientX, y: e.clientY });
          }}
        >
          <EntryIcon icons={icons} name={h.name} isDir={h.is_dir} open={false} />
          <span className="ex-hit-name">{h.name}</span>
          <span className="ex-hit-rel">{h.rel}</span>
        </div>
      ))}
      {truncated ? <div className="ex-note">Showing partial results — refine your query.</div> : null}
      {menu ? <TreeMenu menu={menu} root={root} tree={tree} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}
