// The source-control panel's pure rules: answers as the back end names them, the rows made from a
// status, the status letters, the optimistic changes of stage, unstage and discard, the contextual
// remote action and the button texts.
import type { RepoInfo } from "../frame/calls";

export interface ChangedFile {
  path: string;
  originalPath: string | null;
  indexStatus: string;
  worktreeStatus: string;
  staged: boolean;
  unstaged: boolean;
  untracked: boolean;
  statusLabel: string;
}

export interface RepoStatus {
  repoRoot: string;
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  isDetached: boolean;
  truncated: boolean;
  changedFiles: ChangedFile[];
}

export interface Branch {
  name: string;
  kind: "local" | "worktree";
  worktreePath: string | null;
  isHead: boolean;
  isDetached: boolean;
}

export type { RepoInfo };

export type Mode = "+" | "-";
export type Check = "checked" | "unchecked" | "indeterminate";

export interface Entry {
  path: string;
  mode: Mode;
  file: ChangedFile;
}

export interface Row {
  path: string;
  file: ChangedFile;
  check: Check;
}

export function entriesOf(files: readonly ChangedFile[]): Entry[] {
  const out: Entry[] = [];
  for (const f of files) {
    if (f.staged) out.push({ path: f.path, mode: "+", file: f });
    if (f.unstaged) out.push({ path: f.path, mode: "-", file: f });
  }
  return out;
}

export const rowsOf = (files: readonly ChangedFile[]): Row[] =>
  files.map((f) => ({ path: f.path, file: f, check: f.staged && f.unstaged ? "indeterminate" : f.staged ? "checked" : "unchecked" }));

function mapCode(code: string): string {
  if (code === "") return "M";
  if (code === "?") return "U";
  if (code === "C") return "R";
  return code;
}

// The letter of a row (no mode) or of one of its entries.
export function statusLetter(f: ChangedFile, mode?: Mode): string {
  if (mode === "-" && f.untracked) return "U";
  const worktree = mode === "+" ? false : mode === "-" ? true : f.unstaged;
  let code = worktree ? f.worktreeStatus : f.indexStatus;
  if (code === " ") code = worktree ? f.indexStatus : f.worktreeStatus;
  return mapCode((code ?? "").trim());
}

export const LETTER_COLOURS: Record<string, string> = { A: "#4ade80", U: "#2dd4bf", M: "#fbbf24", D: "#f87171", R: "#38bdf8" };

// ---- optimistic changes

export function optimisticStage(files: readonly ChangedFile[], paths: readonly string[]): ChangedFile[] {
  const set = new Set(paths);
  return files.map((f) => {
    if (!set.has(f.path) || !f.unstaged) return f;
    const code = f.worktreeStatus === " " ? f.indexStatus : f.worktreeStatus;
    return { ...f, indexStatus: code, worktreeStatus: " ", staged: true, unstaged: false, untracked: false };
  });
}

export function optimisticUnstage(files: readonly ChangedFile[], paths: readonly string[]): ChangedFile[] {
  const set = new Set(paths);
  const out: ChangedFile[] = [];
  for (const f of files) {
    if (!set.has(f.path) || !f.staged) {
      out.push(f);
      continue;
    }
    const code = f.indexStatus === " " ? f.worktreeStatus : f.indexStatus;
    if (code === "R" && f.originalPath) {
      const base = { originalPath: null, indexStatus: " ", staged: false, unstaged: true };
      out.push({ ...f, ...base, path: f.originalPath, worktreeStatus: "D", untracked: false, statusLabel: "Deleted" });
      out.push({ ...f, ...base, worktreeStatus: "?", untracked: true, statusLabel: "Untracked" });
      continue;
    }
    const added = code === "A";
    out.push({ ...f, indexStatus: " ", worktreeStatus: added ? "?" : code, staged: false, unstaged: true, untracked: added });
  }
  return out;
}

// A rename in the working tree (the new path added with intent) is undone whole: the old path comes
// back and the new one goes. Other entries discard their own path.
export function discardEntries(f: ChangedFile): { path: string; untracked: boolean }[] {
  const out = [{ path: f.path, untracked: f.untracked }];
  if (f.worktreeStatus === "R" && f.originalPath) out.push({ path: f.originalPath, untracked: false });
  return out;
}

export function optimisticDiscard(files: readonly ChangedFile[], paths: readonly string[]): ChangedFile[] {
  const set = new Set(paths);
  const out: ChangedFile[] = [];
  for (const f of files) {
    if (!set.has(f.path)) out.push(f);
    else if (f.staged) out.push({ ...f, worktreeStatus: " ", unstaged: false, untracked: false });
  }
  return out;
}

// ---- remote actions

export type RemoteAction = "fetch" | "pull" | "push";
export type Refusal = "no-repo" | "missing-upstream" | "diverged";

export function contextualAction(s: RepoStatus | null): RemoteAction | Refusal {
  if (!s) return "no-repo";
  if (!s.upstream) return "missing-upstream";
  if (s.ahead > 0 && s.behind > 0) return "diverged";
  if (s.behind > 0) return "pull";
  if (s.ahead > 0) return "push";
  return "fetch";
}

export const isDiverged = (s: RepoStatus | null) => !!s && s.ahead > 0 && s.behind > 0;

export const BUSY_TEXT = "Wait for the current Git action to finish.";

export function pullLabel(s: RepoStatus | null, pulling: boolean): string {
  if (pulling) return "Pulling…";
  if (!s?.upstream) return "No upstream configured";
  if (isDiverged(s)) return "Branch diverged — resolve in terminal";
  if (s.behind <= 0) return "Already up to date";
  return `Pull ${s.behind} commits (fast-forward)`;
}

export function pushTooltip(s: RepoStatus | null, busy: boolean): string {
  if (busy) return BUSY_TEXT;
  if (!s?.upstream) return "Configure or publish this branch in the terminal to enable push in this iteration.";
  if (s.behind > 0) return "Pull remote changes before pushing local commits.";
  if (s.ahead <= 0) return `No local commits to push to ${s.upstream}.`;
  return `Pushes to ${s.upstream}.`;
}

export function commitTooltip(o: { busy: boolean; staged: number; message: string; key: string }): string {
  if (o.busy) return BUSY_TEXT;
  if (o.staged === 0) return "Stage changes to enable commit.";
  if (o.message.trim() === "") return "Enter a commit message to enable commit.";
  return `Commit with ${o.key}.`;
}

export const stagedSummary = (n: number) => (n === 0 ? "Nothing staged" : n === 1 ? "1 file staged" : `${n} files staged`);
