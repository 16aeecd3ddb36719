// The title bar: side-bar toggle, palette button, agent notifications, space switcher, the tab
// strip with its "New tab" menu, the search box, settings and the window buttons.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
  type PointerEvent,
} from "react";

import { openSettingsWindow } from "../frame/calls";
import { borderlessChrome, isMac } from "../frame/platform";
import { currentWindow } from "../frame/shell";
import { usePrefs } from "../prefs/state";
import { shortcutLabel } from "../shortcuts/shortcuts";
import { SpaceSwitcher } from "../spaces/SpaceSwitcher";
import { useSpaces } from "../spaces/spaces";
import { newPreview, openGitGraph, openTerminal, requestCloseTab, toggleSidebar } from "./actions";
import { Glyph, type GlyphName } from "./glyphs";
import { fileIconUrl, fileIcons } from "./icons";
import { InlineRename } from "./InlineRename";
import { tabHint, tabLabel } from "./labels";
import { useMounts } from "./mounts";
import { leaves } from "./panes";
import { activate, currentSpace, pinTab, reorder, tabsOfSpace, updateTab, type Tab } from "./tabs";
import { useTerminalHost } from "./terminal-host";
import { setTabs, toast, useWorkbench } from "./store";

// Buttons and fields never start a window drag.
const isControl = (el: EventTarget | null) => el instanceof Element && !!el.closest("button, input, [role=menu], [data-no-drag]");

export function TitleBar() {
  const barRef = useRef<HTMLDivElement>(null);
  const [compact, setCompact] = useState(false);
  const Notifications = useMounts((m) => m.agentNotifications);
  useLayoutEffect(() => {
    const el = barRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setCompact(el.clientWidth < 720));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || isControl(e.target)) return;
    if (e.detail === 2) currentWindow.toggleMaximize().catch(() => {});
    else currentWindow.startDragging().catch(() => {});
  };
  const shortcuts = usePrefs((p) => p.shortcuts);
  return (
    <div ref={barRef} className={`wb-titlebar${compact ? " wb-compact" : ""}`} onMouseDown={onMouseDown}>
      {isMac ? <div className="wb-mac-buttons" /> : null}
      <IconButton glyph="sidebar" title="Toggle sidebar" hint={shortcutLabel("sidebar.toggle", shortcuts)} onClick={toggleSidebar} />
      <IconButton
        glyph="command"
        title="Command palette"
        hint={shortcutLabel("commandPalette.open", shortcuts)}
        onClick={() => useWorkbench.setState({ palette: "commands" })}
      />
      {!isMac && Notifications ? <Notifications /> : null}
      <SpaceSwitcher />
      <TabStrip compact={compact} />
      <div className="wb-drag" />
      <SearchBox />
      {isMac && Notifications ? <Notifications /> : null}
      <IconButton
        glyph="settings"
        title="Settings"
        hint={shortcutLabel("settings.open", shortcuts)}
        onClick={() => openSettingsWindow().catch((e) => toast(String(e), "error"))}
      />
      {borderlessChrome ? <WindowButtons /> : null}
    </div>
  );
}

export function IconButton({ glyph, title, hint, onClick, className }: { glyph: GlyphName; title: string; hint?: string; onClick(): void; className?: string }) {
  return (
    <button type="button" className={`wb-iconbtn ${className ?? ""}`} title={hint ? `${title} (${hint})` : title} aria-label={title} onClick={onClick}>
      <Glyph name={glyph} />
    </button>
  );
}

function WindowButtons() {
  const maximized = useWorkbench((s) => s.maximized);
  useEffect(() => {
    const read = () => currentWindow.isMaximized().then((m) => useWorkbench.setState({ maximized: m }), () => {});
    read();
    let off: (() => void) | undefined;
    let ended = false;
    currentWindow.onResized(read).then((u) => (ended ? u() : (off = u)), () => {});
    return () => {
      ended = true;
      off?.();
    };
  }, []);
  return (
    <div className="wb-winbtns">
      <button type="button" className="wb-winbtn" title="Minimize" aria-label="Minimize" onClick={() => currentWindow.minimize().catch(() => {})}>
        <Glyph name="minimize" />
      </button>
      <button
        type="button"
        className="wb-winbtn"
        title={maximized ? "Restore" : "Maximize"}
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={() => currentWindow.toggleMaximize().catch(() => {})}
      >
        <Glyph name={maximized ? "restore" : "maximize"} />
      </button>
      {/* A close request: the quit rules decide. */}
      <button type="button" className="wb-winbtn wb-winbtn-close" title="Close" aria-label="Close" onClick={() => currentWindow.close().catch(() => {})}>
        <Glyph name="close" />
      </button>
    </div>
  );
}

// ---- tab strip

function tabGlyph(t: Tab): GlyphName {
  switch (t.kind) {
    case "terminal":
      return t.private ? "shield" : t.blocks ? "blocks" : "terminal";
    case "preview":
      return "globe";
    case "git-history":
      return "history";
    case "ai-diff":
      return "sparkle";
    default:
      return "diff";
  }
}

const noSubscription = () => () => {};

export function TabIcon({ tab }: { tab: Tab }) {
  const host = useTerminalHost((s) => s.host);
  const agentTab = tab.kind === "terminal" && !tab.private;
  // The icon follows the agent signals as they come, not only when the strip renders.
  const subscribe = useCallback(
    (fn: () => void) => (agentTab && host?.subscribeAgentSummary ? host.subscribeAgentSummary(fn) : noSubscription()),
    [host, agentTab],
  );
  const agentState = useSyncExternalStore(subscribe, () =>
    agentTab ? (host?.agentSummary?.(leaves(tab.paneTree).map((l) => l.id))?.state ?? null) : null,
  );
  if (tab.kind === "editor" || tab.kind === "markdown") {
    const name = tab.overrideLanguage ? `dummy.${tab.overrideLanguage}` : (tab.path.split("/").pop() ?? "");
    const url = fileIconUrl(fileIcons(), name);
    if (url) return <img className="wb-tabicon" src={url} alt="" width={14} height={14} />;
    return <Glyph name="files" size={14} className="wb-tabicon" />;
  }
  if (agentState) return <span className={`wb-agent wb-agent-${agentState}`} title={agentState} />;
  return <Glyph name={tabGlyph(tab)} size={14} className="wb-tabicon" />;
}

function TabStrip({ compact }: { compact: boolean }) {
  const state = useWorkbench((s) => s.tabs);
  const activeSpaceId = useSpaces((s) => s.activeId);
  const space = activeSpaceId ?? currentSpace(state);
  const tabs = tabsOfSpace(state, space);
  const stripRef = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ id: number; x: number; y: number } | null>(null);
  const drag = useRef<{ id: number; x: number; moved: boolean } | null>(null);
  const manyTabs = state.tabs.length > 1;

  useEffect(() => {
    stripRef.current?.querySelector(".wb-tab-active")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [state.activeId]);

  const onPointerDown = (e: PointerEvent, id: number) => {
    if (e.button !== 0 || isControl(e.target)) return;
    drag.current = { id, x: e.clientX, moved: false };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || Math.abs(e.clientX - d.x) <= 4) return;
    d.moved = true;
  };
  const onPointerUp = (e: PointerEvent, id: number) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (!d.moved) {
      setTabs((s) => activate(s, id));
      return;
    }
    // The drop position: the first tab whose midpoint lies right of the pointer.
    const els = [...(stripRef.current?.querySelectorAll<HTMLElement>("[data-strip-tab]") ?? [])].filter((el) => Number(el.dataset.stripTab) !== id);
    let index = els.findIndex((el) => {
      const r = el.getBoundingClientRect();
      return r.left + r.width / 2 > e.clientX;
    });
    if (index < 0) index = els.length;
    setTabs((s) => reorder(s, id, index));
  };

  return (
    <div className="wb-tabstrip-wrap" data-no-drag>
      <div
        ref={stripRef}
        className="wb-tabstrip"
        role="tablist"
        onWheel={(e) => {
          if (e.deltaY !== 0 && stripRef.current) stripRef.current.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((t) => {
          const active = t.id === state.activeId;
          const dirty = t.kind === "editor" && t.dirty;
          return (
            <div
              key={t.id}
              role="tab"
              aria-selected={active}
              data-strip-tab={t.id}
              className={`wb-tab${active ? " wb-tab-active" : ""}${t.kind === "editor" && t.preview ? " wb-tab-preview" : ""}`}
              onPointerDown={(e) => onPointerDown(e, t.id)}
              onPointerMove={onPointerMove}
              onPointerUp={(e) => onPointerUp(e, t.id)}
              onAuxClick={(e) => {
                if (e.button === 1 && manyTabs) void requestCloseTab(t.id);
              }}
              onDoubleClick={() => {
                if (t.kind === "editor" && t.preview) setTabs((s) => pinTab(s, t.id));
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ id: t.id, x: e.clientX, y: e.clientY });
              }}
            >
              <TabIcon tab={t} />
              {renaming === t.id ? (
                <InlineRename
                  initial={tabLabel(t)}
                  onCommit={(value) => {
                    // An unchanged value cancels; an emptied one removes the custom title.
                    if (value !== tabLabel(t)) setTabs((s) => updateTab(s, t.id, { customTitle: value.trim() }));
                  }}
                  onDone={() => setRenaming(null)}
                />
              ) : (
                <span className="wb-tab-text">
                  <span className="wb-tab-label">{tabLabel(t)}</span>
                  {!compact && tabHint(t) ? <span className="wb-tab-hint">{tabHint(t)}</span> : null}
                </span>
              )}
              {dirty ? <span className="wb-tab-dirty" title="Unsaved changes" /> : null}
              {manyTabs ? (
                <button type="button" className="wb-tab-close" title="Close tab" aria-label="Close tab" onClick={() => void requestCloseTab(t.id)}>
                  <Glyph name="close" size={12} />
                </button>
              ) : null}
            </div>
          );
        })}
      </div>
      <NewTabMenu />
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          {state.tabs.find((t) => t.id === menu.id)?.kind === "terminal" ? (
            <MenuItem label="Rename" onClick={() => setRenaming(menu.id)} />
          ) : null}
          {manyTabs ? <MenuItem label="Close" onClick={() => void requestCloseTab(menu.id)} /> : null}
        </ContextMenu>
      ) : null}
    </div>
  );
}

function NewTabMenu() {
  const [open, setOpen] = useState<{ x: number; y: number } | null>(null);
  const shortcuts = usePrefs((p) => p.shortcuts);
  const entries: { label: string; glyph: GlyphName; id: string; run(): void }[] = [
    { label: "Terminal", glyph: "terminal", id: "tab.new", run: () => openTerminal("plain") },
    { label: "Blocks", glyph: "blocks", id: "tab.newBlock", run: () => openTerminal("blocks") },
    { label: "Privacy", glyph: "shield", id: "tab.newPrivate", run: () => openTerminal("private") },
    { label: "Editor", glyph: "files", id: "tab.newEditor", run: () => useWorkbench.setState({ newFileOpen: true }) },
    { label: "Preview", glyph: "globe", id: "tab.newPreview", run: () => newPreview("") },
    { label: "Git Graph", glyph: "history", id: "", run: () => void openGitGraph() },
  ];
  return (
    <>
      <button
        type="button"
        className="wb-iconbtn wb-newtab"
        title="New tab"
        aria-label="New tab"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setOpen({ x: r.left, y: r.bottom + 4 });
        }}
      >
        <Glyph name="plus" />
      </button>
      {open ? (
        <ContextMenu x={open.x} y={open.y} onClose={() => setOpen(null)}>
          {entries.map((e) => (
            <MenuItem key={e.label} label={e.label} glyph={e.glyph} hint={e.id ? shortcutLabel(e.id, shortcuts) : ""} onClick={e.run} />
          ))}
        </ContextMenu>
      ) : null}
    </>
  );
}

export function ContextMenu({ x, y, onClose, children }: { x: number; y: number; onClose(): void; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x, y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({ x: Math.min(x, window.innerWidth - r.width - 8), y: Math.min(y, window.innerHeight - r.height - 8) });
  }, [x, y]);
  useEffect(() => {
    const close = (e: Event) => {
      if (e.type === "keydown" && (e as KeyboardEvent).key !== "Escape") return;
      if (e.type === "mousedown" && ref.current?.contains(e.target as Node)) return;
      onClose();
    };
    window.addEventListener("mousedown", close, true);
    window.addEventListener("keydown", close, true);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("mousedown", close, true);
      window.removeEventListener("keydown", close, true);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose]);
  return (
    <div ref={ref} role="menu" className="wb-menu" style={{ left: pos.x, top: pos.y }} onClick={onClose}>
      {children}
    </div>
  );
}

export function MenuItem({ label, glyph, hint, onClick, disabled }: { label: string; glyph?: GlyphName; hint?: string; onClick?(): void; disabled?: boolean }) {
  return (
    <button type="button" role="menuitem" className="wb-menuitem" disabled={disabled} onClick={onClick}>
      {glyph ? <Glyph name={glyph} size={14} /> : null}
      <span className="wb-menuitem-label">{label}</span>
      {hint ? <span className="wb-menuitem-hint">{hint}</span> : null}
    </button>
  );
}

// ---- search box

function SearchBox() {
  const open = useWorkbench((s) => s.searchOpen);
  const [text, setText] = useState("");
  const tab = useWorkbench((s) => s.tabs.tabs.find((t) => t.id === s.tabs.activeId));
  const targets = useMounts((m) => m.searchTargets);
  const inputRef = useRef<HTMLInputElement>(null);
  const expanded = open || text !== "";
  const placeholder = tab?.kind === "git-history" ? "Git search" : "Search";
  const target = tab ? targets[tab.kind === "terminal" ? tab.activeLeafId : tab.id] : undefined;
  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);
  return (
    <div className={`wb-search${expanded ? " wb-search-open" : ""}`} data-no-drag onClick={() => inputRef.current?.focus()}>
      <Glyph name="search" size={14} />
      <input
        ref={inputRef}
        value={text}
        placeholder={expanded ? placeholder : ""}
        aria-label={placeholder}
        onFocus={() => useWorkbench.setState({ searchOpen: true })}
        onBlur={() => useWorkbench.setState({ searchOpen: false })}
        onChange={(e) => {
          setText(e.target.value);
          target?.find(e.target.value, { incremental: true });
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") target?.find(text, { backwards: e.shiftKey });
          else if (e.key === "Escape") {
            setText("");
            target?.clear();
            inputRef.current?.blur();
            const leaf = tab?.kind === "terminal" ? tab.activeLeafId : null;
            if (leaf !== null) document.querySelector<HTMLElement>(`[data-leaf-id="${leaf}"] textarea`)?.focus();
          }
        }}
      />
    </div>
  );
}
