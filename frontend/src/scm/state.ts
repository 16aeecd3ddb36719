// The window's source-control state: which repository the views follow, refreshes guarded by
// request numbers, the panel's actions with their optimistic changes, remote actions and the
// branch menu. The explorer's colouring and the side-bar badge are fed from here.
import { create } from "zustand";

import {
  gitCheckoutBranch,
  gitCommit,
  gitDiscard,
  gitFetch,
  gitListBranches,
  gitPanelSnapshot,
  gitPullFfOnly,
  gitPush,
  gitResolveRepo,
  gitStage,
  gitStatus,
  gitUnstage,
} from "../frame/calls";
import { clock } from "../lib/clock";
import { errorText } from "../lib/errors";
import { setRepoStatus } from "../explorer";
import { confirmDialog } from "../ui/dialog";
import { toast } from "../ui/toasts";
import { explorerRoot } from "../workbench/labels";
import { ids, setTabs, wb, type WorkbenchState } from "../workbench/store";
import { activeLeafCwd, activeTab, openCommitHistory, openGitDiff, type Tab } from "../workbench/tabs";
import { setChangedFiles } from "../workbench/views";
import { dropRepo, dropWorking, envKey } from "./diffCache";
import { askFirstPage } from "./history";
import {
  contextualAction,
  entriesOf,
  optimisticDiscard,
  optimisticStage,
  optimisticUnstage,
  type Branch,
  type ChangedFile,
  type Mode,
  type Refusal,
  type RemoteAction,
  type RepoInfo,
  type RepoStatus,
  discardEntries,
  type Row,
} from "./model";

export interface Notice {
  kind: "error" | "ok";
  text: string;
}

export interface ScmState {
  repo: RepoInfo | null;
  status: RepoStatus | null;
  hasRepo: boolean;
  isLoading: boolean;
  localError: string | null;
  busyAction: RemoteAction | null;
  lastRemoteError: string | null;
  // The running panel action's key ("stage:{path}", "commit", …).
  panelBusy: string | null;
  notice: Notice | null;
  message: string;
  selected: { path: string; mode: Mode } | null;
  lastRefresh: { repoRoot: string | null; at: number } | null;
}

const initial = (): ScmState => ({
  repo: null,
  status: null,
  hasRepo: false,
  isLoading: false,
  localError: null,
  busyAction: null,
  lastRemoteError: null,
  panelBusy: null,
  notice: null,
  message: "",
  selected: null,
  lastRefresh: null,
});

// Loading until the first refresh answers, so a window never flashes "No repository" first.
export const useScm = create<ScmState>(() => ({ ...initial(), isLoading: true }));
const get = () => useScm.getState();
const set = (p: Partial<ScmState>) => useScm.setState(p);

// ---- which repository

const dirOf = (p: string) => {
  const cut = p.lastIndexOf("/");
  return cut > 0 ? p.slice(0, cut) : "/";
};

function fallbackDir(s: WorkbenchState): string | null {
  return explorerRoot(s.tabs, s.launchCwd, s.home) ?? s.launchCwd ?? s.home;
}

// The folder the active tab points into.
export function contextPath(s: WorkbenchState): string | null {
  const t: Tab | undefined = activeTab(s.tabs);
  if (!t) return fallbackDir(s);
  switch (t.kind) {
    case "terminal":
      return activeLeafCwd(t) ?? fallbackDir(s);
    case "editor":
    case "markdown":
      return dirOf(t.path);
    case "git-diff":
    case "git-history":
    case "git-commit-file":
      return t.repoRoot;
    default:
      return fallbackDir(s);
  }
}

const panelShown = (s: WorkbenchState) => s.sidebar.view === "source-control" && !s.sidebar.collapsed;
const gitTabOpen = (s: WorkbenchState) => s.tabs.tabs.some((t) => t.kind === "git-diff" || t.kind === "git-history" || t.kind === "git-commit-file");

// The folder the state follows: the context while it matters to a view, else the explorer root.
export function trackedPath(s: WorkbenchState): string | null {
  return panelShown(s) || gitTabOpen(s) ? contextPath(s) : fallbackDir(s);
}

const inside = (path: string, root: string) => path === root || path.startsWith(root.endsWith("/") ? root : `${root}/`);

// ---- refresh

let seq = 0;
// Counts the changes this window made to a repository (stage, commit, push…). A refresh shares one
// in flight only when no change began since that one started, so a refresh asked after an action
// always reads after it.
let epoch = 0;
let running: { path: string; epoch: number; promise: Promise<void> } | null = null;

// An action begins: answers of refreshes already on their way hold the state before it.
function changing(): void {
  epoch++;
  seq++;
  running = null;
}

function publish(status: RepoStatus | null): void {
  setRepoStatus(status ? { repoRoot: status.repoRoot, changedFiles: status.changedFiles } : null);
  setChangedFiles(status?.changedFiles.length ?? 0);
}

const repoOf = (st: RepoStatus): RepoInfo => ({ repoRoot: st.repoRoot, branch: st.branch, upstream: st.upstream, isDetached: st.isDetached });

// A selected entry that moved to the other group follows it; one that vanished is dropped.
function keepSelection(sel: ScmState["selected"], files: readonly ChangedFile[]): ScmState["selected"] {
  if (!sel) return null;
  const entries = entriesOf(files).filter((e) => e.path === sel.path);
  if (entries.some((e) => e.mode === sel.mode)) return sel;
  return entries[0] ? { path: sel.path, mode: entries[0].mode } : null;
}

// The paths whose entry differs between two answers for one repository.
function changedPaths(before: RepoStatus, after: RepoStatus): string[] {
  const key = (f: ChangedFile) => `${f.indexStatus}${f.worktreeStatus}${f.originalPath ?? ""}`;
  const was = new Map(before.changedFiles.map((f) => [f.path, key(f)]));
  const out: string[] = [];
  for (const f of after.changedFiles) {
    if (was.get(f.path) !== key(f)) out.push(f.path);
    was.delete(f.path);
  }
  return [...out, ...was.keys()];
}

function showStatus(st: RepoStatus | null, repo: RepoInfo | null): void {
  const before = get().status;
  // A file whose state moved (staged, committed or changed outside) has its diffs fetched anew.
  if (before && st && before.repoRoot === st.repoRoot) {
    const moved = changedPaths(before, st);
    if (moved.length) dropWorking(st.repoRoot, moved);
  }
  set({
    status: st,
    repo,
    hasRepo: !!repo,
    isLoading: false,
    localError: null,
    selected: st ? keepSelection(get().selected, st.changedFiles) : null,
    lastRefresh: { repoRoot: repo?.repoRoot ?? null, at: clock.now() },
  });
  publish(st);
}

export function refresh(): Promise<void> {
  const path = trackedPath(wb());
  if (running && running.path === path && running.epoch === epoch) return running.promise;
  const n = ++seq;
  if (!path) {
    running = null;
    set({ ...initial(), message: get().message });
    publish(null);
    return Promise.resolve();
  }
  if (!get().status) set({ isLoading: true });
  const mine: { promise?: Promise<void> } = {};
  const promise = (async () => {
    try {
      const known = get().repo;
      let st: RepoStatus | null = null;
      let repo: RepoInfo | null = null;
      if (known && inside(path, known.repoRoot)) {
        st = (await gitStatus(known.repoRoot)) as RepoStatus;
        repo = repoOf(st);
      } else {
        const snap = (await gitPanelSnapshot(path)) as { repo: RepoInfo | null; status: RepoStatus | null };
        repo = snap.repo;
        st = snap.repo ? snap.status : null;
      }
      if (n !== seq) return;
      showStatus(st, repo);
    } catch (e) {
      if (n !== seq) return;
      set({ localError: errorText(e) || "Unknown source control error", repo: null, status: null, hasRepo: false, isLoading: false, lastRefresh: { repoRoot: null, at: clock.now() } });
      publish(null);
    } finally {
      if (running?.promise === mine.promise) running = null;
    }
  })();
  mine.promise = promise;
  running = { path, epoch, promise };
  return promise;
}

export { errorText };

// The panel's own refresh also forgets the repository's cached diffs.
export function refreshFromPanel(): Promise<void> {
  const root = get().repo?.repoRoot;
  if (root) dropRepo(root);
  return refresh();
}

// ---- automatic refreshes

let autoTimer: (() => void) | null = null;
function refreshSoon(delay: number, freshFor: number): void {
  autoTimer?.();
  autoTimer = clock.after(delay, () => {
    autoTimer = null;
    const last = get().lastRefresh;
    const path = trackedPath(wb());
    const known = get().repo?.repoRoot ?? null;
    const same = !!last && !!path && last.repoRoot !== null && last.repoRoot === known && inside(path, last.repoRoot);
    if (same && clock.now() - (last as { at: number }).at < freshFor) return;
    void refresh();
  });
}

// Follows the workbench: a new folder or the panel coming into view refreshes in the next idle
// moment; the window regaining the focus refreshes a little later.
export function followWorkbench(subscribe: (fn: (s: WorkbenchState, prev: WorkbenchState) => void) => () => void): () => void {
  let env = envKey();
  const off = subscribe((s, prev) => {
    // Another environment (a space of another system) starts from nothing.
    if (envKey() !== env) {
      env = envKey();
      resetState();
      refreshSoon(0, 0);
      return;
    }
    const path = trackedPath(s);
    if (path !== trackedPath(prev) || (panelShown(s) && !panelShown(prev))) refreshSoon(IDLE_MS, 2000);
    else if (s.windowFocused && !prev.windowFocused) refreshSoon(400, 1500);
  });
  refreshSoon(IDLE_MS, 2000);
  return () => {
    off();
    autoTimer?.();
    autoTimer = null;
  };
}
// Soon after the change, well within the 600 ms the panel may lag behind.
const IDLE_MS = 100;

// ---- panel actions

let followUp: (() => void) | null = null;
const idleNow = () => !get().panelBusy && !get().busyAction;

async function panelAction(key: string, files: (f: readonly ChangedFile[]) => ChangedFile[], paths: string[], call: (root: string) => Promise<unknown>): Promise<boolean> {
  const st = get().status;
  if (!st || !idleNow()) return false;
  const nextFiles = files(st.changedFiles);
  changing();
  set({ panelBusy: key, status: { ...st, changedFiles: nextFiles }, notice: null, selected: keepSelection(get().selected, nextFiles) });
  publish(get().status);
  dropWorking(st.repoRoot, paths);
  try {
    await call(st.repoRoot);
    // Again now that git has answered: a diff tab fetches what the action left.
    dropWorking(st.repoRoot, paths);
    set({ panelBusy: null });
    followUp?.();
    followUp = clock.after(180, () => {
      followUp = null;
      void refresh();
    });
    return true;
  } catch (e) {
    dropWorking(st.repoRoot, paths);
    set({ panelBusy: null, notice: { kind: "error", text: errorText(e) || "Unknown source control error" } });
    followUp?.();
    followUp = null;
    void refresh();
    return false;
  }
}

const keyFor = (verb: string, paths: string[], all: boolean) => `${verb}:${all ? "all" : paths.join("\n")}`;

export const stage = (paths: string[], all = false) =>
  panelAction(keyFor("stage", paths, all), (f) => optimisticStage(f, paths), paths, (root) => gitStage(root, paths));
// A staged rename is two index entries: the old path leaves the index with the new one, else the
// deletion stays staged and the next commit drops the file.
export function unstage(paths: string[], all = false): Promise<boolean> {
  const asked = new Set(paths);
  const originals = (get().status?.changedFiles ?? [])
    .filter((f) => asked.has(f.path) && f.staged && f.indexStatus === "R" && f.originalPath)
    .map((f) => f.originalPath as string);
  const both = [...paths, ...originals.filter((p) => !asked.has(p))];
  return panelAction(keyFor("unstage", paths, all), (f) => optimisticUnstage(f, paths), both, (root) => gitUnstage(root, both));
}

// Every discard asks first: an untracked file it removes is gone for good.
export async function discardRow(row: Row): Promise<boolean> {
  if (!row.file.unstaged || !idleNow()) return false;
  const ok = await confirmDialog({
    title: "Discard changes?",
    message: `Discard changes in "${row.path}"? This cannot be undone.`,
    confirm: "Discard",
    cancel: "Cancel",
  });
  if (!ok) return false;
  const entries = discardEntries(row.file);
  const paths = entries.map((e) => e.path);
  return panelAction(keyFor("discard", [row.path], false), (f) => optimisticDiscard(f, [row.path]), paths, (root) => gitDiscard(root, entries));
}

// The checkbox: stages an unchecked or mixed row, unstages a checked one.
export const toggleRow = (row: Row) => (row.check === "checked" ? unstage([row.path]) : stage([row.path]));

// "All": unstages everything when every row is checked, else stages every unstaged file.
export function toggleAll(rows: readonly Row[]): Promise<boolean> {
  if (rows.length > 0 && rows.every((r) => r.check === "checked")) return unstage(rows.map((r) => r.path), true);
  return stage(rows.filter((r) => r.file.unstaged).map((r) => r.path), true);
}

export async function commit(): Promise<boolean> {
  const st = get().status;
  const message = get().message;
  if (!st || !idleNow() || !st.changedFiles.some((f) => f.staged) || message.trim() === "") return false;
  changing();
  set({ panelBusy: "commit", notice: null });
  try {
    const r = await gitCommit(st.repoRoot, message);
    set({ panelBusy: null, message: "", notice: { kind: "ok", text: `Committed ${r.commitSha.slice(0, 7)} ${r.summary}` } });
    dropRepo(st.repoRoot);
    void refresh();
    return true;
  } catch (e) {
    set({ panelBusy: null, notice: { kind: "error", text: errorText(e) || "Unknown source control error" } });
    return false;
  }
}

export const setMessage = (message: string) => set({ message });

// ---- remote actions

export async function runRemote(which: RemoteAction | "contextual"): Promise<RemoteAction | Refusal> {
  const st = get().status;
  if (!get().repo || !st) return "no-repo";
  if (!st.upstream) return "missing-upstream";
  const action = which === "contextual" ? contextualAction(st) : which;
  if (action === "no-repo" || action === "missing-upstream" || action === "diverged") return action;
  if (!idleNow()) return action;
  changing();
  set({ busyAction: action, notice: null });
  try {
    if (action === "fetch") await gitFetch(st.repoRoot);
    else if (action === "pull") {
      await gitFetch(st.repoRoot);
      await gitPullFfOnly(st.repoRoot);
    } else {
      await gitPush(st.repoRoot);
      set({ notice: { kind: "ok", text: st.upstream ? `Pushed to ${st.upstream}` : "Push completed" } });
    }
    set({ busyAction: null, lastRemoteError: null });
  } catch (e) {
    // The panel shows its latest line: this error until the next action's own.
    const text = errorText(e) || "Unknown source control error";
    set({ busyAction: null, lastRemoteError: text, notice: { kind: "error", text } });
  }
  void refresh();
  return action;
}

// ---- rows

export function selectRow(row: Row): void {
  const sel = get().selected;
  const mode: Mode = row.file.unstaged ? "-" : "+";
  if (sel && sel.path === row.path) {
    set({ selected: null });
    return;
  }
  set({ selected: { path: row.path, mode } });
  const root = get().status?.repoRoot;
  if (root) setTabs((t) => openGitDiff(t, ids, { repoRoot: root, path: row.path, mode, originalPath: row.file.originalPath }));
}

// Files written or changed on disk: the working diffs of open diff tabs for them are fetched anew.
export function filesChanged(paths: readonly string[]): void {
  const changed = new Set(paths);
  const full = (root: string, p: string) => (root.endsWith("/") ? root + p : `${root}/${p}`);
  for (const t of wb().tabs.tabs) {
    if (t.kind !== "git-diff") continue;
    const hit = changed.has(full(t.repoRoot, t.path)) || (!!t.originalPath && changed.has(full(t.repoRoot, t.originalPath)));
    if (hit) dropWorking(t.repoRoot, [t.path]);
  }
}

// ---- history

// The history of the active tab's repository ("Commit Graph" and "Git Graph"); failures are ignored.
// A folder other than the known repository's top is resolved even when the state knows one: the
// state may follow another folder, and a repository nested inside the known one is a history of its own.
export async function openHistory(): Promise<void> {
  const path = contextPath(wb());
  const repo = get().repo;
  // The known repository is the likely answer: unless its tab is open already, its first page is
  // asked for at once, for its new tab to take.
  if (repo && !wb().tabs.tabs.some((t) => t.kind === "git-history" && t.repoRoot === repo.repoRoot)) askFirstPage(repo.repoRoot);
  if (!path || path === repo?.repoRoot) {
    if (repo) setTabs((t) => openCommitHistory(t, ids, repo.repoRoot, repo.branch));
    return;
  }
  try {
    const r = await gitResolveRepo(path);
    if (r) setTabs((t) => openCommitHistory(t, ids, r.repoRoot, r.branch));
  } catch {
    // nothing to open
  }
}

// ---- branches

let branchSeq = 0;
export async function listBranches(): Promise<{ branches: Branch[] } | { error: string } | null> {
  const root = get().repo?.repoRoot;
  if (!root) return { branches: [] };
  const n = ++branchSeq;
  try {
    const r = (await gitListBranches(root)) as { branches: Branch[] };
    return n === branchSeq ? { branches: r.branches } : null;
  } catch (e) {
    return n === branchSeq ? { error: errorText(e) } : null;
  }
}

let checkingOut = false;
export async function checkout(branch: string): Promise<boolean> {
  const root = get().repo?.repoRoot;
  if (!root || checkingOut) return false;
  checkingOut = true;
  changing();
  try {
    await gitCheckoutBranch(root, branch);
    void refresh();
    return true;
  } catch (e) {
    toast(errorText(e) || "Unknown source control error", "error", "scm-checkout");
    return false;
  } finally {
    checkingOut = false;
  }
}

function resetState(): void {
  seq++;
  running = null;
  followUp?.();
  followUp = null;
  useScm.setState({ ...initial(), isLoading: true });
  publish(null);
}

export function resetScmForTests(): void {
  seq++;
  running = null;
  followUp?.();
  followUp = null;
  autoTimer?.();
  autoTimer = null;
  checkingOut = false;
  useScm.setState(initial());
}
