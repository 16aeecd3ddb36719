// The inline rename field of tabs and spaces: pre-filled and selected; Enter commits, Escape
// cancels, leaving commits only while the window has focus; a commit or cancel is handled once.
import { useRef, useState } from "react";

export function InlineRename({ initial, onCommit, onDone }: { initial: string; onCommit(value: string): void; onDone(): void }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(value);
    onDone();
  };
  return (
    <input
      className="wb-rename"
      autoFocus
      value={value}
      onClick={(e) => e.stopPropagation()}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      }}
      onBlur={() => {
        if (document.hasFocus()) finish(true);
      }}
    />
  );
}
