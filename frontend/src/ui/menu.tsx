// Pop-up menus: placed inside the window, closed by a press outside, Escape or the window losing focus.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

import { Glyph, type GlyphName } from "./glyphs";

// An Escape that closes a pop-up goes no further: a terminal that has the focus would read it as
// an ESC byte, which eats the shell's next key.
export function consumeKey(e: Event): void {
  e.preventDefault();
  e.stopPropagation();
}

// Closes a pop-up on Escape and on a press outside it. A press inside `ref`, or on an element that
// matches `keep` (the button that toggles it, a dialog it opened), leaves it open.
export function useDismiss(ref: RefObject<HTMLElement | null>, onClose: () => void, keep?: string): void {
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (ref.current?.contains(t) || (keep && t?.closest?.(keep))) return;
      onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      consumeKey(e);
      onClose();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [ref, onClose, keep]);
  useQuietTooltips(ref);
}

// While a pop-up is open, nothing outside it shows a tooltip: the window draws tooltips above the
// page, so the one of the button that opened a menu, or of a button passed on the way, would cover
// the menu. The titles come back when it closes.
function useQuietTooltips(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const hushed = new Map<Element, string>();
    const hush = (el: Element | null) => {
      for (let e = el; e && !ref.current?.contains(e); e = e.parentElement) {
        const title = e.getAttribute("title");
        if (title === null) continue;
        hushed.set(e, title);
        e.removeAttribute("title");
      }
    };
    const hovered = document.querySelectorAll(":hover");
    hush(hovered[hovered.length - 1] ?? null);
    const over = (e: MouseEvent) => hush(e.target instanceof Element ? e.target : null);
    window.addEventListener("mouseover", over, true);
    return () => {
      window.removeEventListener("mouseover", over, true);
      for (const [el, title] of hushed) if (!el.hasAttribute("title")) el.setAttribute("title", title);
    };
  }, [ref]);
}

export function ContextMenu({ x, y, onClose, children }: { x: number; y: number; onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x, y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({ x: Math.min(x, window.innerWidth - r.width - 8), y: Math.min(y, window.innerHeight - r.height - 8) });
  }, [x, y]);
  useDismiss(ref, onClose);
  useEffect(() => {
    window.addEventListener("blur", onClose);
    return () => window.removeEventListener("blur", onClose);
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

export const MenuSeparator = () => <div className="wb-menu-sep" />;

// A square button showing a glyph; the shortcut, when there is one, follows the title in its tooltip.
export function IconButton({ glyph, title, hint, onClick, className }: { glyph: GlyphName; title: string; hint?: string; onClick(): void; className?: string }) {
  return (
    <button type="button" className={`wb-iconbtn ${className ?? ""}`} title={hint ? `${title} (${hint})` : title} aria-label={title} onClick={onClick}>
      <Glyph name={glyph} />
    </button>
  );
}
