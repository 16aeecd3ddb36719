// The space switcher of the title bar with the spaces overview.
import { useRef, useState } from "react";
import { createPortal } from "react-dom";

import { Glyph } from "../ui/glyphs";
import { InlineRename } from "../ui/InlineRename";
import { useDismiss } from "../ui/menu";
import { requestCloseTab } from "../workbench/actions";
import { tabLabel } from "../workbench/labels";
import { TabIconOf } from "../workbench/tabIcon";
import { reorder, tabsOfSpace } from "../workbench/tabs";
import { setTabs, useWorkbench } from "../workbench/store";
import { deleteSpace, jumpToTab, moveTabToSpace, newTabInSpace, switchSpace } from "./actions";
import { openNewSpaceDialog, openSpaceFolderDialog, SpaceFolderDialog } from "./FolderDialog";
import { setOverview, useOverview } from "./overview";
import { spaceBadge, spaceColor, spacesOps, useSpaces, type Space } from "./spaces";

function Badge({ space }: { space: Space }) {
  return (
    <span className="wb-space-badge" style={{ background: spaceColor(space) }}>
      {spaceBadge(space.name)}
    </span>
  );
}

export function SpaceSwitcher() {
  const { spaces, activeId } = useSpaces();
  const open = useOverview((s) => s.open);
  const active = spaces.find((s) => s.id === activeId);
  if (!active) return null;
  return (
    <div className="wb-spaces" data-no-drag>
      <button
        type="button"
        className="wb-space-button"
        title="Spaces"
        aria-label="Spaces"
        aria-expanded={open}
        onClick={() => setOverview(!open)}
      >
        <Badge space={active} />
        <span className="wb-space-name">{active.name}</span>
        <Glyph name="chevron" size={12} />
      </button>
      {open ? <SpacesOverview onClose={() => setOverview(false)} /> : null}
      {/* Over the whole window: inside the title bar's switcher it would be laid out in its box. */}
      {createPortal(<SpaceFolderDialog />, document.body)}
    </div>
  );
}

function SpacesOverview({ onClose }: { onClose(): void }) {
  const { spaces, activeId } = useSpaces();
  const tabs = useWorkbench((s) => s.tabs);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(activeId ? [activeId] : []));
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dragTab, setDragTab] = useState<number | null>(null);
  const [dragSpace, setDragSpace] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose, ".wb-space-button, .wb-overlay");
  const toggle = (id: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  return (
    <div ref={ref} className="wb-popover wb-spaces-pop" role="dialog" aria-label="Spaces">
      <div className="wb-pop-head">
        <span>Spaces</span>
        <button type="button" className="wb-textbtn" onClick={openNewSpaceDialog}>
          <Glyph name="plus" size={12} /> New space
        </button>
      </div>
      {spaces.map((space) => {
        const own = tabsOfSpace(tabs, space.id);
        const open = expanded.has(space.id);
        return (
          <div
            key={space.id}
            className={`wb-space-row${space.id === activeId ? " wb-space-active" : ""}`}
            draggable={renaming !== space.id}
            onDragStart={(e) => {
              if (dragTab !== null) return;
              setDragSpace(space.id);
              e.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (dragTab !== null) moveTabToSpace(dragTab, space.id);
              else if (dragSpace && dragSpace !== space.id) {
                const ids = spaces.map((s) => s.id).filter((id) => id !== dragSpace);
                ids.splice(ids.indexOf(space.id), 0, dragSpace);
                spacesOps.reorder(ids);
              }
              setDragTab(null);
              setDragSpace(null);
            }}
          >
            <div className="wb-space-line" onClick={() => renaming !== space.id && switchSpace(space.id)}>
              <button
                type="button"
                className="wb-iconbtn wb-tiny"
                title={open ? "Collapse" : "Expand"}
                aria-label={open ? "Collapse" : "Expand"}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(space.id);
                }}
              >
                <Glyph name={open ? "chevron" : "chevronRight"} size={12} />
              </button>
              <Badge space={space} />
              {renaming === space.id ? (
                <InlineRename
                  initial={space.name}
                  onCommit={(value) => {
                    const name = value.trim();
                    if (name && name !== space.name) spacesOps.rename(space.id, name);
                  }}
                  onDone={() => setRenaming(null)}
                />
              ) : (
                <span className="wb-space-title">{space.name}</span>
              )}
              <span className="wb-space-count">{own.length}</span>
              <span className="wb-space-actions">
                <button type="button" className="wb-iconbtn wb-tiny" title="Rename space" aria-label="Rename space" onClick={(e) => (e.stopPropagation(), setRenaming(space.id))}>
                  <Glyph name="edit" size={12} />
                </button>
                <button type="button" className="wb-iconbtn wb-tiny" title="Space folder" aria-label="Space folder" onClick={(e) => (e.stopPropagation(), openSpaceFolderDialog(space.id))}>
                  <Glyph name="folder" size={12} />
                </button>
                <button type="button" className="wb-iconbtn wb-tiny" title="New tab" aria-label="New tab" onClick={(e) => (e.stopPropagation(), newTabInSpace(space.id))}>
                  <Glyph name="plus" size={12} />
                </button>
                {spaces.length > 1 ? (
                  <button type="button" className="wb-iconbtn wb-tiny" title="Delete space" aria-label="Delete space" onClick={(e) => (e.stopPropagation(), void deleteSpace(space.id))}>
                    <Glyph name="trash" size={12} />
                  </button>
                ) : null}
              </span>
            </div>
            {open ? (
              <div className="wb-space-tabs">
                {own.length === 0 ? <div className="wb-space-empty">{dragTab !== null ? "Drop to move here" : "No tabs"}</div> : null}
                {own.map((t, i) => (
                  <div
                    key={t.id}
                    className={`wb-space-tab${t.id === tabs.activeId ? " wb-space-tab-on" : ""}`}
                    draggable
                    onDragStart={(e) => {
                      e.stopPropagation();
                      setDragTab(t.id);
                    }}
                    onDragEnd={() => setDragTab(null)}
                    onDragOver={(e) => e.preventDefault()}
                    onDrop={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      if (dragTab === null || dragTab === t.id) return;
                      const moving = tabs.tabs.find((x) => x.id === dragTab);
                      if (moving && moving.spaceId === space.id) setTabs((s) => reorder(s, dragTab, i));
                      else moveTabToSpace(dragTab, space.id, t.id);
                      setDragTab(null);
                    }}
                    onClick={() => jumpToTab(t.id)}
                  >
                    <TabIconOf tab={t} />
                    <span className="wb-space-tab-label">{tabLabel(t)}</span>
                    <button
                      type="button"
                      className="wb-iconbtn wb-tiny"
                      title="Close tab"
                      aria-label="Close tab"
                      onClick={(e) => {
                        e.stopPropagation();
                        void requestCloseTab(t.id);
                      }}
                    >
                      <Glyph name="close" size={11} />
                    </button>
                  </div>
                ))}
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
