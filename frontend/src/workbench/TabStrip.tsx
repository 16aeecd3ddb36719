// The tab strip of the title bar, with its "New tab" menu: tabs of the shown space, dragged to
// reorder, clicked to activate, middle-clicked to close, renamed and closed from their menu.
import { useLayoutEffect, useRef, useState, type PointerEvent } from "react";

import { Glyph, type GlyphName } from "../ui/glyphs";
import { InlineRename } from "../ui/InlineRename";
import { ContextMenu, MenuItem } from "../ui/menu";
import { requestCloseTab } from "./actions";
import { refocusAfter } from "./focus";
import { commandLabel, runCommand, useCommands } from "./commands";
import { tabHint, tabLabel } from "./labels";
import { activate, pinTab, reorder, tabsOfSpace, updateTab } from "./tabs";
import { TabIconOf } from "./tabIcon";
import { setTabs, useWorkbench } from "./store";
import { useViews } from "./views";

// A tab's own close button and rename field keep their presses. (The strip as a whole is marked
// as no window drag; that mark says nothing about the tabs inside it.)
// A tab closed from the strip (often not the active one) took the keys with its button.
const closeFromStrip = (id: number) => void requestCloseTab(id).then((closed) => closed && refocusAfter());

const isControl = (el: EventTarget | null) => el instanceof Element && !!el.closest("button, input");

export function TabStrip({ compact }: { compact: boolean }) {
  const state = useWorkbench((s) => s.tabs);
  const tabs = tabsOfSpace(state, state.spaceForNew);
  const stripRef = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ id: number; x: number; y: number } | null>(null);
  const [iconMenu, setIconMenu] = useState<{ id: number; x: number; y: number } | null>(null);
  const iconMenus = useViews((v) => v.tabKinds);
  const drag = useRef<{ id: number; x: number; moved: boolean } | null>(null);
  const manyTabs = state.tabs.length > 1;

  // The active tab is brought into view when it changes and whenever the strip's size changes
  // (a zoom, a resized window, tabs coming and going).
  useLayoutEffect(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const reveal = () => strip.querySelector(".wb-tab-active")?.scrollIntoView({ block: "nearest", inline: "nearest" });
    reveal();
    const ro = new ResizeObserver(reveal);
    ro.observe(strip);
    return () => ro.disconnect();
  }, [state.activeId]);

  // Tabs past either edge are shown by an arrow at that edge, which scrolls the strip.
  const [more, setMore] = useState({ left: false, right: false });
  useLayoutEffect(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const update = () => {
      const left = strip.scrollLeft > 1;
      const right = strip.scrollLeft + strip.clientWidth < strip.scrollWidth - 1;
      setMore((m) => (m.left === left && m.right === right ? m : { left, right }));
    };
    update();
    strip.addEventListener("scroll", update);
    const ro = new ResizeObserver(update);
    ro.observe(strip);
    return () => {
      strip.removeEventListener("scroll", update);
      ro.disconnect();
    };
  });
  const scrollStrip = (dir: 1 | -1) => {
    const strip = stripRef.current;
    if (strip) strip.scrollBy({ left: dir * Math.max(90, strip.clientWidth * 0.6), behavior: "smooth" });
  };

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
      <div className="wb-tabstrip-box">
        {more.left ? (
          <button type="button" className="wb-tabstrip-more wb-tabstrip-more-left" title="Scroll tabs left" aria-label="Scroll tabs left" onClick={() => scrollStrip(-1)}>
            <Glyph name="chevronRight" size={12} />
          </button>
        ) : null}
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
                  if (e.button === 1 && manyTabs) closeFromStrip(t.id);
                }}
                onDoubleClick={() => {
                  if (t.kind === "editor" && t.preview) setTabs((s) => pinTab(s, t.id));
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ id: t.id, x: e.clientX, y: e.clientY });
                }}
              >
                {iconMenus[t.kind]?.iconMenu ? (
                  <button
                    type="button"
                    className="wb-tab-iconbtn"
                    aria-label="Language"
                    onClick={(e) => {
                      const r = e.currentTarget.getBoundingClientRect();
                      setIconMenu({ id: t.id, x: r.left, y: r.bottom + 4 });
                    }}
                  >
                    <TabIconOf tab={t} />
                  </button>
                ) : (
                  <TabIconOf tab={t} />
                )}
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
                  <button type="button" className="wb-tab-close" title="Close tab" aria-label="Close tab" onClick={() => closeFromStrip(t.id)}>
                    <Glyph name="close" size={12} />
                  </button>
                ) : null}
              </div>
            );
          })}
        </div>
        {more.right ? (
          <button type="button" className="wb-tabstrip-more wb-tabstrip-more-right" title="Scroll tabs right" aria-label="Scroll tabs right" onClick={() => scrollStrip(1)}>
            <Glyph name="chevronRight" size={12} />
          </button>
        ) : null}
      </div>
      <NewTabMenu />
      {iconMenu ? <IconMenu {...iconMenu} onClose={() => setIconMenu(null)} /> : null}
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          {state.tabs.find((t) => t.id === menu.id)?.kind === "terminal" ? (
            <MenuItem label="Rename" onClick={() => setRenaming(menu.id)} />
          ) : null}
          {manyTabs ? <MenuItem label="Close" onClick={() => closeFromStrip(menu.id)} /> : null}
        </ContextMenu>
      ) : null}
    </div>
  );
}

// The menu of a tab's icon, given by its kind's view.
function IconMenu({ id, x, y, onClose }: { id: number; x: number; y: number; onClose(): void }) {
  const tab = useWorkbench((s) => s.tabs.tabs.find((t) => t.id === id));
  const Entries = useViews((v) => (tab ? v.tabKinds[tab.kind]?.iconMenu : undefined));
  if (!tab || !Entries) return null;
  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <Entries tab={tab} onClose={onClose} />
    </ContextMenu>
  );
}

// The menu's entries are commands; each shows its shortcut.
const NEW_TAB_ENTRIES: { label: string; glyph: GlyphName; id: string }[] = [
  { label: "Terminal", glyph: "terminal", id: "tab.new" },
  { label: "Blocks", glyph: "blocks", id: "tab.newBlock" },
  { label: "Privacy", glyph: "shield", id: "tab.newPrivate" },
  { label: "Editor", glyph: "files", id: "tab.newEditor" },
  { label: "Preview", glyph: "globe", id: "tab.newPreview" },
  { label: "Git Graph", glyph: "history", id: "git.graph" },
];

function NewTabMenu() {
  const [open, setOpen] = useState<{ x: number; y: number } | null>(null);
  const { overrides } = useCommands();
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
          {NEW_TAB_ENTRIES.map((e) => (
            <MenuItem key={e.label} label={e.label} glyph={e.glyph} hint={commandLabel(e.id, overrides)} onClick={() => runCommand(e.id)} />
          ))}
        </ContextMenu>
      ) : null}
    </>
  );
}
