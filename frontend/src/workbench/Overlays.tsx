// The window's overlays: the tab switcher and the new-file dialog.
import { useEffect, useRef, useState } from "react";

import { createNewFile } from "./actions";
import { explorerRoot, tabHint, tabLabel } from "./labels";
import { joinPath } from "./paths";
import { TabIconOf } from "./tabIcon";
import { useWorkbench } from "./store";

export function Switcher() {
  const sw = useWorkbench((s) => s.switcher);
  const tabs = useWorkbench((s) => s.tabs.tabs);
  if (!sw) return null;
  return (
    <div className="wb-overlay wb-overlay-clear">
      <div className="wb-switcher" role="listbox">
        {sw.order.map((id, i) => {
          const t = tabs.find((x) => x.id === id);
          if (!t) return null;
          return (
            <div key={id} role="option" aria-selected={i === sw.index} className={`wb-switcher-row${i === sw.index ? " wb-switcher-on" : ""}`}>
              <TabIconOf tab={t} />
              <span className="wb-switcher-label">{tabLabel(t)}</span>
              <span className="wb-switcher-hint">{tabHint(t)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function NewFileDialog() {
  const open = useWorkbench((s) => s.newFileOpen);
  const root = useWorkbench((s) => explorerRoot(s.tabs, s.launchCwd, s.home));
  const [name, setName] = useState("untitled.txt");
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    setName("untitled.txt");
    setError(null);
    requestAnimationFrame(() => {
      inputRef.current?.focus();
      inputRef.current?.setSelectionRange(0, "untitled".length);
    });
  }, [open]);
  if (!open) return null;
  const close = () => useWorkbench.setState({ newFileOpen: false });
  const create = async () => {
    const failure = await createNewFile(name, root);
    if (failure) setError(failure);
    else close();
  };
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="wb-dialog" role="dialog" aria-modal="true" aria-labelledby="wb-newfile-title">
        <h2 id="wb-newfile-title">New file</h2>
        <p>Filename (relative to workspace root). The extension determines the language mode.</p>
        <input
          ref={inputRef}
          className="wb-field"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") void create();
            if (e.key === "Escape") close();
          }}
        />
        <div className={`wb-field-note${error ? " wb-field-error" : ""}`}>{error ?? (root ? joinPath(root, name) : "")}</div>
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={close}>
            Cancel
          </button>
          <button type="button" className="wb-btn wb-btn-primary" onClick={() => void create()}>
            Create
          </button>
        </div>
      </div>
    </div>
  );
}
