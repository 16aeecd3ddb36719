// Git letters of the tree's entries, from the repository status that source control keeps for the
// current folder.
import { create } from "zustand";

import { displayPath } from "../frame/platform";
import { relative, within } from "./paths";

export interface ChangedFile {
  path: string;
  originalPath?: string | null;
  indexStatus: string;
  worktreeStatus: string;
  staged: boolean;
  unstaged: boolean;
  untracked: boolean;
}

export interface RepoStatus {
  repoRoot: string;
  changedFiles: ChangedFile[];
}

export type GitLetter = "M" | "U" | "A" | "R" | "D";

// Source control hands its status in here; null while none is known.
export const useRepoStatus = create<{ status: RepoStatus | null }>(() => ({ status: null }));
export const setRepoStatus = (status: RepoStatus | null) => useRepoStatus.setState({ status });

export function fileLetter(f: ChangedFile): GitLetter {
  if (f.untracked || f.indexStatus === "U" || f.worktreeStatus === "U") return "U";
  let code = f.unstaged ? f.worktreeStatus : f.indexStatus;
  if (code === " ") code = f.unstaged ? f.indexStatus : f.worktreeStatus;
  switch (code) {
    case "?":
    case "U":
      return "U";
    case "A":
      return "A";
    case "D":
      return "D";
    case "R":
    case "C":
      return "R";
    default:
      return "M";
  }
}

const PRIORITY: Record<GitLetter, number> = { M: 5, U: 4, A: 3, R: 2, D: 1 };

// Letters by path relative to the repository: each changed file, and every folder above one with
// the letter of highest priority among its files.
export function gitLetters(files: readonly ChangedFile[]): Map<string, GitLetter> {
  const out = new Map<string, GitLetter>();
  for (const f of files) {
    const letter = fileLetter(f);
    const path = displayPath(f.path);
    out.set(path, letter);
    for (let cut = path.lastIndexOf("/"); cut > 0; cut = path.lastIndexOf("/", cut - 1)) {
      const folder = path.slice(0, cut);
      const had = out.get(folder);
      if (had && PRIORITY[had] >= PRIORITY[letter]) continue;
      out.set(folder, letter);
    }
  }
  return out;
}

const norm = (p: string) => {
  const s = displayPath(p);
  return s.length > 1 ? s.replace(/\/+$/, "") : s;
};

// Colouring applies when the repository root equals, contains or lies inside the root or its
// canonical form.
export function repoApplies(repoRoot: string, root: string, canonical: string | null): boolean {
  const repo = norm(repoRoot);
  return [root, canonical].some((r) => {
    if (r === null) return false;
    const n = norm(r);
    return within(n, repo) || within(repo, n);
  });
}

// An entry's letter by its path relative to the first base that holds it.
export function letterOf(
  letters: Map<string, GitLetter>,
  path: string,
  bases: { repoRoot: string; root: string; canonical: string | null },
): GitLetter | undefined {
  const p = norm(path);
  for (const b of [bases.repoRoot, bases.root, bases.canonical]) {
    if (b === null) continue;
    const n = norm(b);
    if (p !== n && within(p, n)) return letters.get(relative(n, p));
  }
  return undefined;
}

export const LETTER_COLOUR: Record<GitLetter, string> = {
  M: "#e2b34a",
  A: "#73C991",
  U: "#73C991",
  R: "#5fb4e8",
  D: "#ef6f8a",
};
