// The language menu of an editor tab's icon: back to the detected language, or any of the table.
import { useState } from "react";

import { fileIconUrl, fileIcons } from "../ui/fileIcons";
import { setLanguageOverride, type Tab } from "../workbench/tabs";
import { setTabs } from "../workbench/store";
import { languageName, menuLanguages } from "./languages";

export function LanguageMenu({ tab, onClose }: { tab: Tab; onClose(): void }) {
  const [all, setAll] = useState(false);
  if (tab.kind !== "editor") return null;
  const choose = (ext: string | null) => {
    setTabs((s) => setLanguageOverride(s, tab.id, ext));
    onClose();
  };
  return (
    <>
      <button type="button" role="menuitem" className="wb-menuitem" onClick={() => choose(null)}>
        <span className="wb-menuitem-label">Auto Detect</span>
        <span className="wb-menuitem-hint">Mode: {languageName(tab.path)}</span>
      </button>
      <button
        type="button"
        role="menuitem"
        className="wb-menuitem"
        onClick={(e) => {
          e.stopPropagation();
          setAll((v) => !v);
        }}
      >
        <span className="wb-menuitem-label">↓ All languages</span>
      </button>
      {all ? (
        <div className="ed-langlist">
          {menuLanguages().map((l) => {
            const ext = l.extensions[0] as string;
            const icon = fileIconUrl(fileIcons(), `dummy.${ext}`);
            return (
              <button key={l.name} type="button" role="menuitem" className="wb-menuitem" data-language={ext} onClick={() => choose(ext)}>
                {icon ? <img src={icon} alt="" width={14} height={14} /> : null}
                <span className="wb-menuitem-label">{l.name}</span>
              </button>
            );
          })}
        </div>
      ) : null}
    </>
  );
}
