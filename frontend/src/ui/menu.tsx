// Pop-up menus: placed inside the window, closed by a press outside, Escape or the window losing focus.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { Glyph, type GlyphName } from "./glyphs";

// An Escape that closes a pop-up goes no further: a terminal that has the focus would read it as
// an ESC byte, which eats the shell's next key.
export function consumeKey(e: Event): void {
  e.preventDefault();
  e.stopPropagation();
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
  useEffect(() => {
    const close = (e: Event) => {
      if (e.type === "keydown") {
        if ((e as KeyboardEvent).key !== "Escape") return;
        consumeKey(e);
      }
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

export const MenuSeparator = () => <div className="wb-menu-sep" />;

// A square button showing a glyph; the shortcut, when there is one, follows the title in its tooltip.
export function IconButton({ glyph, title, hint, onClick, className }: { glyph: GlyphName; title: string; hint?: string; onClick(): void; className?: string }) {
  return (
    <button type="button" className={`wb-iconbtn ${className ?? ""}`} title={hint ? `${title} (${hint})` : title} aria-label={title} onClick={onClick}>
      <Glyph name={glyph} />
    </button>
  );
}
