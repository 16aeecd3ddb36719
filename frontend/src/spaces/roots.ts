// The folders of the active space that the assistant may read and a language server may change
// without asking: the space's root folder and the working folders of its terminals. A private
// terminal's folder is none of them.
import { canonicalize } from "../frame/calls";
import { displayPath } from "../frame/platform";
import { leaves } from "../workbench/paneTree";
import { currentSpace, isTerminal } from "../workbench/tabs";
import { wb } from "../workbench/store";
import { useSpaces } from "./spaces";

export function spaceRoots(): string[] {
  const tabs = wb().tabs;
  const id = currentSpace(tabs);
  const roots = new Set<string>();
  const root = useSpaces.getState().spaces.find((s) => s.id === id)?.root;
  if (root) roots.add(root);
  for (const t of tabs.tabs) {
    if (t.spaceId !== id || !isTerminal(t) || t.private) continue;
    if (t.cwd) roots.add(t.cwd);
    for (const l of leaves(t.paneTree)) if (l.cwd) roots.add(l.cwd);
  }
  return [...roots];
}

const slashes = (p: string) => displayPath(p).replace(/\/+$/, "") || "/";

// Component-wise: /work/proj2 is not under /work/proj.
export function isUnder(path: string, root: string): boolean {
  const p = slashes(path);
  const r = slashes(root);
  return r === "/" || p === r || p.startsWith(`${r}/`);
}

// Whether a canonical path lies under one of the roots (each compared in its canonical form).
export async function insideRoots(path: string, roots: readonly string[]): Promise<boolean> {
  const canon = await Promise.all(roots.map((r) => canonicalize(r).catch(() => null)));
  return canon.some((c) => c !== null && isUnder(path, c));
}
