// The side bar, the status bar with its path bar, and the window's overlays: tab switcher,
// confirmation dialog, toasts and the new-file dialog.
import { useEffect, useMemo, useRef, useState } from "react";

import { listSubdirs } from "../frame/calls";
import { isWindows } from "../frame/platform";
import { usePrefs } from "../prefs/state";
import { EnvPicker } from "../spaces/SpaceSwitcher";
import { cdActiveTerminal, chooseSidebarView, createNewFile } from "./actions";
import { Glyph } from "./glyphs";
import { explorerRoot, tabHint, tabLabel } from "./labels";
import { changeBadge } from "./layout";
import { useMounts } from "./mounts";
import { joinPath, segments } from "./paths";
import { activeLeafCwd, isTerminal, type Tab } from "./tabs";
import { ContextMenu, MenuItem, TabIcon } from "./TitleBar";
import { dismissToast, useWorkbench } from "./store";

// ---- side bar

export function SideBar() {
  const view = useWorkbench((s) => s.sidebar.view);
  const root = useWorkbench((s) => explorerRoot(s.tabs, s.launchCwd, s.home));
  const mounts = useMounts((m) => m.sidebar);
  const changed = useMounts((m) => m.changedFiles);
  const Explorer = mounts.explorer;
  const Source = mounts["source-control"];
  return (
    <div className="wb-sidebar">
      <div className="wb-sidebar-body">
        {Explorer ? <Explorer root={root} visible={view === "explorer"} /> : view === "explorer" ? <SidebarHeading title="Files" root={root} /> : null}
        {Source ? <Source root={root} visible={view === "source-control"} /> : view === "source-control" ? <SidebarHeading title="Source Control" root={root} /> : null}
      </div>
      <div className="wb-sidebar-switch">
        <button type="button" className={`wb-switch${view === "explorer" ? " wb-switch-on" : ""}`} title="Files" onClick={() => chooseSidebarView("explorer")}>
          <Glyph name="files" size={15} />
          <span>Files</span>
        </button>
        <button
          type="button"
          className={`wb-switch${view === "source-control" ? " wb-switch-on" : ""}`}
          title="Source Control"
          onClick={() => chooseSidebarView("source-control")}
        >
          <Glyph name="source" size={15} />
          <span>Source Control</span>
          {changeBadge(changed) ? <span className="wb-badge">{changeBadge(changed)}</span> : null}
        </button>
      </div>
    </div>
  );
}

// The side bar's head before its view is mounted: which folder it shows.
function SidebarHeading({ title, root }: { title: string; root: string | null }) {
  return (
    <div className="wb-sidebar-head">
      <div className="wb-sidebar-title">{title}</div>
      {root ? (
        <div className="wb-sidebar-root" title={root}>
          <Glyph name="folder" size={14} />
          <span>{segments(root).pop() ?? root}</span>
        </div>
      ) : null}
    </div>
  );
}

// ---- status bar

export function StatusBar() {
  const tab = useWorkbench((s) => s.tabs.tabs.find((t) => t.id === s.tabs.activeId));
  const Lsp = useMounts((m) => m.lspStatus);
  const Diagnostics = useMounts((m) => m.diagnostics);
  const AiButtons = useMounts((m) => m.aiButtons);
  return (
    <div className="wb-statusbar">
      {isWindows ? <EnvPicker /> : null}
      <PathBar tab={tab} />
      {Lsp ? <Lsp tab={tab} /> : null}
      {Diagnostics ? <Diagnostics tab={tab} /> : null}
      {isTerminal(tab) && tab.private ? (
        <span className="wb-chip wb-chip-private" title="AI can't see this terminal's output. Use it for secrets, SSH, or anything you don't want sent to the model.">
          <Glyph name="shield" size={12} />
          Private: hidden from AI
        </span>
      ) : null}
      <div className="wb-status-fill" />
      {AiButtons ? <AiButtons /> : null}
    </div>
  );
}

function pathOf(tab: Tab | undefined): { path: string; isDir: boolean } | null {
  if (!tab) return null;
  if (isTerminal(tab)) {
    const cwd = activeLeafCwd(tab);
    return cwd ? { path: cwd, isDir: true } : null;
  }
  if (tab.kind === "editor" || tab.kind === "markdown") return { path: tab.path, isDir: false };
  if (tab.kind === "git-diff" || tab.kind === "git-commit-file") return { path: joinPath(tab.repoRoot, tab.path), isDir: false };
  return null;
}

interface Crumb {
  label: string;
  path: string;
  home?: boolean;
}

// The segments of a path from "~" (inside home) or "/".
export function crumbs(path: string, home: string | null): Crumb[] {
  const out: Crumb[] = [];
  let base = "/";
  let rest = segments(path);
  const homeParts = home ? segments(home) : null;
  if (homeParts && homeParts.length > 0 && homeParts.every((p, i) => rest[i] === p)) {
    out.push({ label: "~", path: `/${homeParts.join("/")}`, home: true });
    base = `/${homeParts.join("/")}`;
    rest = rest.slice(homeParts.length);
  } else {
    out.push({ label: "/", path: "/" });
  }
  for (const part of rest) {
    base = base === "/" ? `/${part}` : `${base}/${part}`;
    out.push({ label: part, path: base });
  }
  return out;
}

function PathBar({ tab }: { tab: Tab | undefined }) {
  const home = useWorkbench((s) => s.home);
  const showHidden = usePrefs((p) => p.showHidden);
  const [menu, setMenu] = useState<{ x: number; y: number; path: string; items: string[] | string | null } | null>(null);
  const [folded, setFolded] = useState<{ x: number; y: number } | null>(null);
  const target = pathOf(tab);
  const list = useMemo(() => (target ? crumbs(target.path, home) : []), [target?.path, home]);
  if (!target) return <span className="wb-pathbar wb-pathbar-empty">no directory</span>;
  const terminal = isTerminal(tab);
  const go = (path: string) => {
    if (terminal) cdActiveTerminal(path);
  };
  const openSubdirs = (e: React.MouseEvent, path: string) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const seq = Symbol();
    pending.current = seq;
    setMenu({ x: r.left, y: r.top - 4, path, items: null });
    listSubdirs(path, showHidden).then(
      (items) => pending.current === seq && setMenu((m) => (m ? { ...m, items } : m)),
      (err) => pending.current === seq && setMenu((m) => (m ? { ...m, items: String(err) } : m)),
    );
  };
  // On narrow windows the middle segments fold into one menu.
  const narrow = typeof window !== "undefined" && window.innerWidth < 900 && list.length > 4;
  const shown = narrow ? [list[0] as Crumb, null, ...list.slice(-2)] : list;
  return (
    <div className="wb-pathbar">
      {shown.map((c, i) => {
        if (c === null)
          return (
            <button type="button" key="fold" className="wb-crumb" title="More" onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setFolded({ x: r.left, y: r.top - 4 });
            }}>
              …
            </button>
          );
        const last = i === shown.length - 1;
        return (
          <span key={c.path} className="wb-crumb-wrap">
            {i > 0 ? <Glyph name="chevronRight" size={10} className="wb-crumb-sep" /> : null}
            <button
              type="button"
              className={`wb-crumb${last ? " wb-crumb-last" : ""}`}
              title={c.home ? "Home" : c.path}
              onClick={(e) => (last && target.isDir && terminal ? openSubdirs(e, c.path) : go(c.path))}
            >
              {c.home ? <Glyph name="home" size={12} /> : null}
              {c.home ? null : c.label}
            </button>
          </span>
        );
      })}
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          {menu.items === null ? <MenuItem label="Loading…" disabled /> : null}
          {typeof menu.items === "string" ? <MenuItem label={menu.items} disabled /> : null}
          {Array.isArray(menu.items) && menu.items.length === 0 ? <MenuItem label="No subfolders" disabled /> : null}
          {Array.isArray(menu.items)
            ? menu.items.map((name) => <MenuItem key={name} label={name} glyph="folder" onClick={() => go(joinPath(menu.path, name))} />)
            : null}
        </ContextMenu>
      ) : null}
      {folded ? (
        <ContextMenu x={folded.x} y={folded.y} onClose={() => setFolded(null)}>
          {list.slice(1, -2).map((c) => (
            <MenuItem key={c.path} label={c.label} glyph="folder" onClick={() => go(c.path)} />
          ))}
        </ContextMenu>
      ) : null}
    </div>
  );
}
const pending = { current: null as symbol | null };

// ---- overlays

export function Switcher() {
  const sw = useWorkbench((s) => s.switcher);
  const tabs = useWorkbench((s) => s.tabs.tabs);
  if (!sw) return null;
  return (
    <div className="wb-overlay wb-overlay-clear">
      <div className="wb-switcher" role="listbox">
        {sw.order.map((id, i) => {
          const t = tabs.find((x) => x.id === id);
          if (!t) return null;
          return (
            <div key={id} role="option" aria-selected={i === sw.index} className={`wb-switcher-row${i === sw.index ? " wb-switcher-on" : ""}`}>
              <TabIcon tab={t} />
              <span className="wb-switcher-label">{tabLabel(t)}</span>
              <span className="wb-switcher-hint">{tabHint(t)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ConfirmDialog() {
  const dialog = useWorkbench((s) => s.dialog);
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!dialog) return;
    confirmRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        dialog.resolve(false);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [dialog]);
  if (!dialog) return null;
  const { spec } = dialog;
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && dialog.resolve(false)}>
      <div className="wb-dialog" role="alertdialog" aria-modal="true" aria-labelledby="wb-dialog-title">
        <h2 id="wb-dialog-title">{spec.title}</h2>
        <p>{spec.message}</p>
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={() => dialog.resolve(false)}>
            {spec.cancel}
          </button>
          <button ref={confirmRef} type="button" className="wb-btn wb-btn-danger" onClick={() => dialog.resolve(true)}>
            {spec.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export function Toaster() {
  const toasts = useWorkbench((s) => s.toasts);
  return (
    <div className="wb-toaster" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`wb-toast wb-toast-${t.kind}`} onClick={() => dismissToast(t.id)}>
          {t.text}
        </div>
      ))}
    </div>
  );
}

export function NewFileDialog() {
  const open = useWorkbench((s) => s.newFileOpen);
  const root = useWorkbench((s) => explorerRoot(s.tabs, s.launchCwd, s.home));
  const [name, setName] = useState("untitled.txt");
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    setName("untitled.txt");
    setError(null);
    requestAnimationFrame(() => {
      inputRef.current?.focus();
      inputRef.current?.setSelectionRange(0, "untitled".length);
    });
  }, [open]);
  if (!open) return null;
  const close = () => useWorkbench.setState({ newFileOpen: false });
  const create = async () => {
    const failure = await createNewFile(name, root);
    if (failure) setError(failure);
    else close();
  };
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="wb-dialog" role="dialog" aria-modal="true" aria-labelledby="wb-newfile-title">
        <h2 id="wb-newfile-title">New file</h2>
        <p>Filename (relative to workspace root). The extension determines the language mode.</p>
        <input
          ref={inputRef}
          className="wb-field"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") void create();
            if (e.key === "Escape") close();
          }}
        />
        <div className={`wb-field-note${error ? " wb-field-error" : ""}`}>{error ?? (root ? joinPath(root, name) : "")}</div>
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={close}>
            Cancel
          </button>
          <button type="button" className="wb-btn wb-btn-primary" onClick={() => void create()}>
            Create
          </button>
        </div>
      </div>
    </div>
  );
}
