// The title bar: side-bar toggle, palette button, the registered items before the tab strip (agent
// notifications, the space switcher), the tab strip, the search box, the registered items after it,
// settings and the window buttons. The whole bar except its controls drags the window.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";

import { borderlessChrome, isMac } from "../frame/platform";
import { currentWindow } from "../frame/shell";
import { Glyph } from "../ui/glyphs";
import { IconButton } from "../ui/menu";
import { runCommand, useCommandLabel } from "./commands";
import { TabStrip } from "./TabStrip";
import { useWorkbench } from "./store";
import { useViews, type TitleSlot } from "./views";

// Buttons, fields and the parts marked so never start a window drag.
const holdsDrag = (el: EventTarget | null) => el instanceof Element && !!el.closest("button, input, [role=menu], [data-no-drag]");

function TitleItems({ slot }: { slot: TitleSlot }) {
  const items = useViews((v) => v.title[slot]);
  return (
    <>
      {items.map(({ id, View }) => (
        <View key={id} />
      ))}
    </>
  );
}

export function TitleBar() {
  const barRef = useRef<HTMLDivElement>(null);
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    const el = barRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setCompact(el.clientWidth < 720));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || holdsDrag(e.target)) return;
    if (e.detail === 2) currentWindow.toggleMaximize().catch(() => {});
    else currentWindow.startDragging().catch(() => {});
  };
  return (
    <div ref={barRef} className={`wb-titlebar${compact ? " wb-compact" : ""}`} onMouseDown={onMouseDown}>
      {isMac ? <div className="wb-mac-buttons" /> : null}
      <IconButton glyph="sidebar" title="Toggle sidebar" hint={useCommandLabel("sidebar.toggle")} onClick={() => runCommand("sidebar.toggle")} />
      <IconButton
        glyph="command"
        title="Command palette"
        hint={useCommandLabel("commandPalette.open")}
        onClick={() => useWorkbench.setState({ palette: "commands" })}
      />
      <TitleItems slot="start" />
      <TabStrip compact={compact} />
      <div className="wb-drag" />
      <SearchBox />
      <TitleItems slot="end" />
      <IconButton glyph="settings" title="Settings" hint={useCommandLabel("settings.open")} onClick={() => runCommand("settings.open")} />
      {borderlessChrome ? <WindowButtons /> : null}
    </div>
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

// ---- search box

function SearchBox() {
  const open = useWorkbench((s) => s.searchOpen);
  const [text, setText] = useState("");
  const tab = useWorkbench((s) => s.tabs.tabs.find((t) => t.id === s.tabs.activeId));
  const targets = useViews((v) => v.searchTargets);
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
            // The press ends here: its default would still deliver the key to the terminal that
            // takes the focus below, as an ESC byte that eats the shell's next key.
            e.preventDefault();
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
