// The folders that hold open editor files are watched while such tabs exist, so that editors
// hear of changes made outside them.
import { watchAdd, watchRemove } from "../frame/calls";
import type { Tab } from "./tabs";

export function editorFolders(tabs: Tab[]): Set<string> {
  const out = new Set<string>();
  for (const t of tabs) {
    if (t.kind !== "editor" && t.kind !== "markdown") continue;
    const cut = t.path.lastIndexOf("/");
    if (cut > 0) out.add(t.path.slice(0, cut));
    else if (cut === 0) out.add("/");
  }
  return out;
}

// Keeps the watched set equal to the folders of the given tabs; failures are ignored.
export class FolderWatches {
  private watched = new Set<string>();

  update(tabs: Tab[]): void {
    const want = editorFolders(tabs);
    const add = [...want].filter((p) => !this.watched.has(p));
    const remove = [...this.watched].filter((p) => !want.has(p));
    this.watched = want;
    if (add.length) watchAdd(add).catch(() => {});
    if (remove.length) watchRemove(remove).catch(() => {});
  }
}
