// The inline name field of the tree (new entries and renames). Enter commits and Escape cancels,
// each once; leaving the field commits only after it has held the focus for a moment, since a
// field that opens from a menu is often left at once by the click that opened it.
import { useEffect, useRef } from "react";

import { clock } from "../lib/clock";
import { consumeKey } from "../ui/menu";

export const SETTLE_MS = 170;

// The part of a name selected at first: up to its last "." when one follows the first character.
export function stemEnd(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : name.length;
}

export function NameField({ initial, placeholder, onCommit, onCancel }: { initial: string; placeholder: string; onCommit(name: string): void; onCancel(): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const focusedAt = useRef<number | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(0, stemEnd(initial));
  }, [initial]);

  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(ref.current?.value ?? "");
    else onCancel();
  };

  return (
    <input
      ref={ref}
      className="ex-name"
      defaultValue={initial}
      placeholder={placeholder}
      spellCheck={false}
      onFocus={() => (focusedAt.current ??= clock.now())}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          consumeKey(e.nativeEvent);
          finish(false);
        }
      }}
      onBlur={() => {
        if (done.current) return;
        const at = focusedAt.current;
        if (at !== null && clock.now() - at >= SETTLE_MS) finish(true);
        else clock.after(0, () => ref.current?.focus());
      }}
    />
  );
}
