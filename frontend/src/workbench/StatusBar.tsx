// The status bar: the registered items on either side (the workbench's own path bar and private chip
// among them). The path bar shows the active file's folders or the terminal's directory; clicking
// a segment changes the terminal's directory.
import { useMemo, useState } from "react";

import { listSubdirs } from "../frame/calls";
import { usePrefs } from "../prefs/state";
import { Glyph } from "../ui/glyphs";
import { ContextMenu, MenuItem } from "../ui/menu";
import { cdActiveTerminal } from "./actions";
import { joinPath, segments } from "./paths";
import { activeLeafCwd, isTerminal, type Tab } from "./tabs";
import { useWorkbench } from "./store";
import { registerStatusItem, useViews, type StatusItemProps } from "./views";

export function StatusBar() {
  const tab = useWorkbench((s) => s.tabs.tabs.find((t) => t.id === s.tabs.activeId));
  const { left, right } = useViews((v) => v.status);
  return (
    <div className="wb-statusbar">
      {left.map(({ id, View }) => (
        <View key={id} tab={tab} />
      ))}
      <div className="wb-status-fill" />
      {right.map(({ id, View }) => (
        <View key={id} tab={tab} />
      ))}
    </div>
  );
}

function PrivateChip({ tab }: StatusItemProps) {
  if (!isTerminal(tab) || !tab.private) return null;
  return (
    <span className="wb-chip wb-chip-private" title="AI can't see this terminal's output. Use it for secrets, SSH, or anything you don't want sent to the model.">
      <Glyph name="shield" size={12} />
      Private: hidden from AI
    </span>
  );
}

// The workbench's own items; others take their places around them: the environment chip before the
// path bar (order below 20), the language-server status and diagnostics between it and the chip.
export function registerStatusItems(): () => void {
  const offs = [
    registerStatusItem("left", { id: "path", order: 20, View: PathBar }),
    registerStatusItem("left", { id: "private", order: 50, View: PrivateChip }),
  ];
  return () => offs.forEach((off) => off());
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

function PathBar({ tab }: StatusItemProps) {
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
