// "Ask Vorn": a small button that offers a terminal or editor selection to the assistant after the
// mouse-up that made it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { clock } from "../../lib/clock";
import { useCommandLabel } from "../../workbench/commands";
import { attachSelection, type SelectionSource } from "../chat/store";

export const POPUP_W = 110;
const ABOVE = 32;
const BELOW = 12;
const MARGIN = 8;

// Where the popup (w wide, h high) sits for a mouse-up at (x, y), kept inside the window. Above
// the pointer it would leave the pane the selection is in (top edge `paneTop`), over the tab strip,
// so there it goes below the pointer.
export function popupPlace(x: number, y: number, vw: number, vh: number, h = 26, w = POPUP_W, paneTop = -Infinity): { left: number; top: number } {
  const top = y - ABOVE >= paneTop ? y - ABOVE : y + BELOW;
  return {
    left: Math.min(Math.max(MARGIN, x - w / 2), vw - w - MARGIN),
    top: Math.min(Math.max(MARGIN, top), vh - h - MARGIN),
  };
}

export interface SelectionReader {
  // The selection of the terminal or editor under the element, or null when it is neither.
  read(target: Element): { text: string; source: SelectionSource } | null;
}

export function SelectionAskAi({ reader }: { reader: SelectionReader }) {
  const [at, setAt] = useState<{ x: number; y: number; source: SelectionSource; target: Element } | null>(null);
  const keys = useCommandLabel("ai.askSelection");
  const ref = useRef<HTMLButtonElement>(null);
  // The button is at least POPUP_W wide and never wraps; a long shortcut label widens it.
  const [width, setWidth] = useState(POPUP_W);
  useLayoutEffect(() => {
    const w = ref.current?.offsetWidth;
    if (w && w !== width) setWidth(w);
  });

  useEffect(() => {
    const up = (e: MouseEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (!target || ref.current?.contains(target)) return;
      // The selection settles after the mouse-up.
      clock.after(0, () => {
        const sel = reader.read(target);
        setAt(sel && sel.text.trim() ? { x: e.clientX, y: e.clientY, source: sel.source, target } : null);
      });
    };
    const down = (e: MouseEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t && (ref.current?.contains(t) || t.closest(".ai-panel, .ai-mini"))) return;
      setAt(null);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setAt(null);
    window.addEventListener("mouseup", up, true);
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mouseup", up, true);
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [reader]);

  if (!at) return null;
  const pane = at.target.closest("[data-leaf-id], .cm-editor")?.getBoundingClientRect();
  const place = popupPlace(at.x, at.y, window.innerWidth, window.innerHeight, 26, width, pane ? pane.top : -Infinity);
  return (
    <button
      ref={ref}
      type="button"
      className="ai-ask"
      style={{ left: place.left, top: place.top, minWidth: POPUP_W }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        const sel = reader.read(at.target);
        if (sel) attachSelection(sel.text, sel.source);
        setAt(null);
      }}
    >
      Ask Vorn{keys ? <span className="ai-ask-keys">{keys}</span> : null}
    </button>
  );
}
