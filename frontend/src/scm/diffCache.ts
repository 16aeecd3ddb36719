// The diff tabs' cache: the last six answers, least recently used out first; one back-end call per
// key however many ask at once; failures are not kept.
import { currentWorkspace, gitCommitFileDiff, gitDiffContent } from "../frame/calls";

export interface DiffContent {
  originalContent: string;
  modifiedContent: string;
  isBinary: boolean;
  fallbackPatch: string | null;
  truncated: boolean;
}

const LIMIT = 6;
const kept = new Map<string, DiffContent>();
const pending = new Map<string, Promise<DiffContent>>();

export function envKey(): string {
  const w = currentWorkspace();
  return w?.kind === "wsl" ? `wsl:${w.distro}` : "local";
}

const workingKey = (repoRoot: string, mode: string, path: string) => `${envKey()}|${repoRoot}|w|${mode}|${path}`;
const commitKey = (repoRoot: string, sha: string, path: string) => `${envKey()}|${repoRoot}|c|${sha}|${path}`;

function through(key: string, call: () => Promise<unknown>): Promise<DiffContent> {
  const hit = kept.get(key);
  if (hit) {
    kept.delete(key);
    kept.set(key, hit);
    return Promise.resolve(hit);
  }
  const running = pending.get(key);
  if (running) return running;
  const p = call().then(
    (answer) => {
      pending.delete(key);
      const d = answer as DiffContent;
      kept.set(key, d);
      while (kept.size > LIMIT) kept.delete(kept.keys().next().value as string);
      return d;
    },
    (e: unknown) => {
      pending.delete(key);
      throw e;
    },
  );
  pending.set(key, p);
  return p;
}

export const workingDiff = (repoRoot: string, path: string, mode: string, originalPath?: string | null) =>
  through(workingKey(repoRoot, mode, path), () => gitDiffContent(repoRoot, path, mode === "+", originalPath));

export const commitFileDiff = (repoRoot: string, sha: string, path: string, originalPath?: string | null) =>
  through(commitKey(repoRoot, sha, path), () => gitCommitFileDiff(repoRoot, sha, path, originalPath));

// Told of every drop, so that a tab showing a working diff fetches it again: the path, or null for
// the whole repository.
type DropListener = (repoRoot: string, path: string | null) => void;
const listeners = new Set<DropListener>();
export function onDropped(fn: DropListener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Both modes of each path's working diff.
export function dropWorking(repoRoot: string, paths: readonly string[]): void {
  for (const p of paths) for (const m of ["+", "-"]) kept.delete(workingKey(repoRoot, m, p));
  for (const p of paths) for (const fn of [...listeners]) fn(repoRoot, p);
}

export function dropRepo(repoRoot: string): void {
  const prefix = `${envKey()}|${repoRoot}|`;
  for (const k of [...kept.keys()]) if (k.startsWith(prefix)) kept.delete(k);
  for (const fn of [...listeners]) fn(repoRoot, null);
}

export const clearDiffCacheForTests = () => {
  kept.clear();
  pending.clear();
};
