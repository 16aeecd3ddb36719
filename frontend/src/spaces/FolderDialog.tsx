// The space dialog: a new space's name and folder, or another folder for a space, chosen by walking
// the folders of the active environment from a start folder (or typed).
import { useEffect, useRef } from "react";
import { create } from "zustand";

import { listSubdirs } from "../frame/calls";
import { prefs } from "../prefs/state";
import { useEscape } from "../ui/dialog";
import { activeLeafCwd, activeTab, isTerminal } from "../workbench/tabs";
import { wb } from "../workbench/store";
import { newSpace, setSpaceRoot } from "./actions";
import { setOverview } from "./overview";
import { useSpaces } from "./spaces";

export interface SpaceDialog {
  // A new space, or another folder for the space `spaceId`.
  spaceId: string | null;
  name: string;
  folder: string;
  // The sub-folders of `folder`, null while they are asked for.
  dirs: string[] | null;
  error: string | null;
}

export const useSpaceDialog = create<{ dialog: SpaceDialog | null }>(() => ({ dialog: null }));

const patch = (p: Partial<SpaceDialog>) => {
  const d = useSpaceDialog.getState().dialog;
  if (d) useSpaceDialog.setState({ dialog: { ...d, ...p } });
};

const parentOf = (path: string) => {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
};
export const childOf = (folder: string, name: string) => (folder.endsWith("/") ? folder + name : `${folder}/${name}`);

// Shows a folder and lists its sub-folders; an older listing that answers late is dropped.
let listing = 0;
export function showFolder(folder: string): void {
  const seq = ++listing;
  patch({ folder, dirs: null, error: null });
  if (!folder) return patch({ dirs: [] });
  listSubdirs(folder, prefs().showHidden).then(
    (dirs) => seq === listing && patch({ dirs }),
    (e) => seq === listing && patch({ dirs: [], error: String(e) }),
  );
}

function open(spaceId: string | null, name: string, folder: string): void {
  setOverview(false);
  useSpaceDialog.setState({ dialog: { spaceId, name, folder, dirs: null, error: null } });
  showFolder(folder);
}

// Starts where a new space would: the active terminal pane's folder, else home.
export function openNewSpaceDialog(): void {
  const s = wb();
  const tab = activeTab(s.tabs);
  const start = (isTerminal(tab) ? activeLeafCwd(tab) : null) ?? s.home ?? "";
  open(null, `Space ${useSpaces.getState().spaces.length + 1}`, start);
}

export function openSpaceFolderDialog(spaceId: string): void {
  const space = useSpaces.getState().spaces.find((s) => s.id === spaceId);
  if (space) open(spaceId, space.name, space.root ?? wb().home ?? "");
}

export const closeSpaceDialog = () => useSpaceDialog.setState({ dialog: null });

// Creates the space, or gives the space its folder. A folder that cannot be listed is refused with
// the listing's failure.
export async function commitSpaceDialog(): Promise<boolean> {
  const d = useSpaceDialog.getState().dialog;
  if (!d) return false;
  const folder = d.folder.trim().replace(/(.)\/+$/, "$1");
  const name = d.name.trim();
  if (!folder) {
    patch({ error: "Choose a folder" });
    return false;
  }
  if (d.spaceId === null && !name) {
    patch({ error: "Name is required" });
    return false;
  }
  try {
    await listSubdirs(folder, false);
  } catch (e) {
    if (useSpaceDialog.getState().dialog === d) patch({ error: String(e) });
    return false;
  }
  if (d.spaceId === null) newSpace({ name, root: folder });
  else setSpaceRoot(d.spaceId, folder);
  closeSpaceDialog();
  return true;
}

export function SpaceFolderDialog() {
  const d = useSpaceDialog((s) => s.dialog);
  const first = useRef<HTMLInputElement>(null);
  const isNew = d?.spaceId === null;
  const shown = d !== null;
  useEffect(() => {
    if (shown) requestAnimationFrame(() => first.current?.select());
  }, [shown]);
  useEscape(d ? closeSpaceDialog : null);
  if (!d) return null;
  const enter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") void commitSpaceDialog();
  };
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && closeSpaceDialog()}>
      <div className="wb-dialog wb-space-dialog" role="dialog" aria-modal="true" aria-labelledby="wb-space-dialog-title">
        <h2 id="wb-space-dialog-title">{isNew ? "New space" : "Space folder"}</h2>
        {isNew ? (
          <label className="wb-field-label">
            Name
            <input ref={first} className="wb-field" aria-label="Name" value={d.name} onChange={(e) => patch({ name: e.target.value, error: null })} onKeyDown={enter} />
          </label>
        ) : (
          <p>{`The folder of "${d.name}": new tabs of the space open there.`}</p>
        )}
        <label className="wb-field-label">
          Folder
          <input
            ref={isNew ? undefined : first}
            className="wb-field"
            aria-label="Folder"
            value={d.folder}
            onChange={(e) => showFolder(e.target.value)}
            onKeyDown={enter}
          />
        </label>
        <div className="wb-folder-list" role="listbox" aria-label="Folders">
          {d.folder !== "/" && d.folder ? (
            <button type="button" role="option" aria-selected={false} className="wb-folder-item" onClick={() => showFolder(parentOf(d.folder))}>
              ..
            </button>
          ) : null}
          {(d.dirs ?? []).map((name) => (
            <button key={name} type="button" role="option" aria-selected={false} className="wb-folder-item" onClick={() => showFolder(childOf(d.folder, name))}>
              {name}
            </button>
          ))}
          {d.dirs === null ? <div className="wb-folder-note">Loading…</div> : null}
        </div>
        <div className={`wb-field-note${d.error ? " wb-field-error" : ""}`}>{d.error ?? ""}</div>
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={closeSpaceDialog}>
            Cancel
          </button>
          <button type="button" className="wb-btn wb-btn-primary" onClick={() => void commitSpaceDialog()}>
            {isNew ? "Create space" : "Use this folder"}
          </button>
        </div>
      </div>
    </div>
  );
}
