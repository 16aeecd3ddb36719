// The folders that hold open editor files (and the files of working diffs) are watched while such
// tabs exist, so that those tabs hear of changes made outside them.
import { watchAdd, watchRemove } from "../frame/calls";
import type { Tab } from "./tabs";

export function editorFolders(tabs: Tab[]): Set<string> {
  const out = new Set<string>();
  const add = (path: string) => {
    const cut = path.lastIndexOf("/");
    if (cut > 0) out.add(path.slice(0, cut));
    else if (cut === 0) out.add("/");
  };
  for (const t of tabs) {
    if (t.kind === "editor" || t.kind === "markdown") add(t.path);
    // A working diff follows its file too.
    else if (t.kind === "git-diff") add(`${t.repoRoot.replace(/\/+$/, "")}/${t.path}`);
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
