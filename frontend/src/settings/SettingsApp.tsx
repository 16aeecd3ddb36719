// The settings window's page: a header that drags the window, with the tab strip of the registered
// pages and the close button, and the chosen page below. It follows "vorn:settings-tab".
import { useEffect, useState, type MouseEvent } from "react";

import { listen } from "../frame/bridge";
import { borderlessChrome } from "../frame/platform";
import { currentWindow } from "../frame/shell";
import { ConfirmDialog } from "../ui/dialog";
import { Glyph } from "../ui/glyphs";
import { initialPage, pageFor, useSettingsPages } from "./pages";

export function SettingsApp({ initialTab }: { initialTab: string | null }) {
  const pages = useSettingsPages((s) => s.pages);
  const [tab, setTab] = useState(() => initialPage(initialTab));
  useEffect(() => {
    let off: (() => void) | undefined;
    let ended = false;
    listen<unknown>("vorn:settings-tab", (e) => {
      const page = pageFor(e.payload);
      if (page) setTab(page);
    }).then((u) => (ended ? u() : (off = u)), () => {});
    return () => {
      ended = true;
      off?.();
    };
  }, []);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest("button, input, select"))) return;
    currentWindow.startDragging().catch(() => {});
  };
  const page = pages.find((p) => p.id === tab);
  return (
    <div className="vorn-frame st-root">
      <header className="st-header" onMouseDown={onMouseDown}>
        <nav className="st-tabs" role="tablist" aria-label="Settings">
          {pages.map((p) => (
            <button key={p.id} type="button" role="tab" data-tab={p.id} aria-selected={p.id === tab} className={p.id === tab ? "st-tab st-on" : "st-tab"} onClick={() => setTab(p.id)}>
              <Glyph name={p.icon} size={15} />
              <span>{p.label}</span>
            </button>
          ))}
        </nav>
        {borderlessChrome ? (
          <button type="button" className="st-close" title="Close" aria-label="Close" onClick={() => currentWindow.close().catch(() => {})}>
            <Glyph name="close" />
          </button>
        ) : null}
      </header>
      <main className="st-content" data-page={tab}>
        {page ? <page.View key={page.id} /> : null}
      </main>
      <ConfirmDialog />
    </div>
  );
}
