// Tab records of every kind and the tab list of the window, as pure functions over `TabsState`.
import { firstLeaf, leaf, leaves, removeLeaf, setLeafCwd, splitLeaf, stepLeaf, swapLeaves, type PaneNode } from "./paneTree";
import { lastSegment } from "./paths";

interface TabBase {
  id: number;
  spaceId: string;
  title: string;
  // Restored, or made in a space that is not shown: its terminals start when it is first shown.
  cold?: boolean;
}

export interface TerminalTab extends TabBase {
  kind: "terminal";
  cwd: string | null;
  paneTree: PaneNode;
  activeLeafId: number;
  blocks: boolean;
  private: boolean;
  customTitle?: string;
}
export interface EditorTab extends TabBase {
  kind: "editor";
  path: string;
  dirty: boolean;
  preview: boolean;
  overrideLanguage?: string | null;
  // The file's canonical path once it has loaded (links resolved), which change events and other
  // views name; never saved.
  realPath?: string | null;
}
export interface MarkdownTab extends TabBase {
  kind: "markdown";
  path: string;
  overrideLanguage?: string | null;
}
export interface PreviewTab extends TabBase {
  kind: "preview";
  url: string;
}
export interface AiDiffTab extends TabBase {
  kind: "ai-diff";
  path: string;
  originalContent: string;
  proposedContent: string;
  approvalId: string;
  status: string;
  isNewFile: boolean;
  // The chat session whose request it shows.
  sessionId?: string;
}
export interface GitDiffTab extends TabBase {
  kind: "git-diff";
  repoRoot: string;
  path: string;
  mode: string;
  originalPath?: string | null;
}
export interface GitHistoryTab extends TabBase {
  kind: "git-history";
  repoRoot: string;
}
export interface GitCommitFileTab extends TabBase {
  kind: "git-commit-file";
  repoRoot: string;
  sha: string;
  shortSha: string;
  subject: string;
  path: string;
  originalPath?: string | null;
}

export type Tab =
  | TerminalTab
  | EditorTab
  | MarkdownTab
  | PreviewTab
  | AiDiffTab
  | GitDiffTab
  | GitHistoryTab
  | GitCommitFileTab;
export type TabKind = Tab["kind"];

export interface TabsState {
  tabs: Tab[]; // display order, all spaces together
  activeId: number | null;
  mru: number[]; // most recently used first
  spaceForNew: string;
  // Per space, the last directory of a terminal tab seen active there (inherited by new terminals).
  lastTerminalCwds: Record<string, string>;
  // Start-up is complete: activating a cold tab starts it.
  booted: boolean;
}

export type Ids = () => number;

// One counter per page hands out tab, leaf and split ids alike.
export function idCounter(start = 1): Ids {
  let n = start;
  return () => n++;
}

export const emptyTabs = (spaceId = "default"): TabsState => ({
  tabs: [],
  activeId: null,
  mru: [],
  spaceForNew: spaceId,
  lastTerminalCwds: {},
  booted: false,
});

export const isTerminal = (t: Tab | undefined | null): t is TerminalTab => t?.kind === "terminal";
export const activeTab = (s: TabsState): Tab | undefined => s.tabs.find((t) => t.id === s.activeId);
export const tabsOfSpace = (s: TabsState, spaceId: string) => s.tabs.filter((t) => t.spaceId === spaceId);
export const currentSpace = (s: TabsState) => activeTab(s)?.spaceId ?? s.spaceForNew;

const MARKDOWN = /\.(md|markdown|mdx)$/i;
export const isMarkdownName = (path: string) => MARKDOWN.test(path);

function hostOf(url: string): string | null {
  try {
    const h = new URL(url).host;
    return h || null;
  } catch {
    return null;
  }
}
export const previewTitle = (url: string) => hostOf(url) ?? (url || "preview");

// ---- activation

export function activate(s: TabsState, id: number): TabsState {
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return s;
  let tabs = s.tabs;
  if (tab.cold && s.booted) tabs = tabs.map((t) => (t.id === id ? { ...t, cold: false } : t));
  const seen = isTerminal(tab) && tab.cwd ? { ...s.lastTerminalCwds, [tab.spaceId]: tab.cwd } : s.lastTerminalCwds;
  return { ...s, tabs, activeId: id, mru: [id, ...s.mru.filter((m) => m !== id)], lastTerminalCwds: seen };
}

function append(s: TabsState, tab: Tab, focus = true): TabsState {
  const next = { ...s, tabs: [...s.tabs, tab] };
  return focus ? activate(next, tab.id) : next;
}

// ---- new tabs

export type TerminalFlavor = "plain" | "blocks" | "private";

export interface NewTerminal {
  cwd: string | null;
  flavor?: TerminalFlavor;
  title?: string;
  spaceId?: string;
  cold?: boolean;
  focus?: boolean;
}

export function makeTerminal(ids: Ids, o: NewTerminal, spaceForNew: string): TerminalTab {
  const flavor = o.flavor ?? "plain";
  const id = ids();
  const l = leaf(ids(), o.cwd);
  const fallback = flavor === "plain" ? "shell" : flavor;
  return {
    id,
    kind: "terminal",
    spaceId: o.spaceId ?? spaceForNew,
    title: o.title ?? fallback,
    cwd: o.cwd,
    paneTree: l,
    activeLeafId: l.id,
    blocks: flavor === "blocks",
    private: flavor === "private",
    ...(o.cold ? { cold: true } : {}),
  };
}

export function newTerminal(s: TabsState, ids: Ids, o: NewTerminal): { state: TabsState; tab: TerminalTab } {
  const tab = makeTerminal(ids, o, s.spaceForNew);
  return { state: append(s, tab, o.focus ?? true), tab };
}

// Opens a file: markdown as a markdown tab (reused per path), other files as editor tabs. An
// unpinned open reuses the first provisional editor tab of the window in place.
export function openFile(s: TabsState, ids: Ids, path: string, pin: boolean): TabsState {
  const title = lastSegment(path) || path;
  if (isMarkdownName(path)) {
    const md = s.tabs.find((t) => t.kind === "markdown" && t.path === path);
    if (md) return activate(s, md.id);
    return append(s, { id: ids(), kind: "markdown", spaceId: s.spaceForNew, title, path });
  }
  const editors = s.tabs.filter((t): t is EditorTab => t.kind === "editor" && t.path === path);
  if (pin) {
    const found = editors[0];
    if (found) return activate(found.preview ? pinTab(s, found.id) : s, found.id);
    return append(s, { id: ids(), kind: "editor", spaceId: s.spaceForNew, title, path, dirty: false, preview: false });
  }
  const found = editors.find((e) => !e.preview) ?? editors.find((e) => e.preview);
  if (found) return activate(s, found.id);
  const tab: EditorTab = { id: ids(), kind: "editor", spaceId: s.spaceForNew, title, path, dirty: false, preview: true };
  const provisional = s.tabs.findIndex((t) => t.kind === "editor" && t.preview);
  if (provisional < 0) return append(s, tab);
  const old = s.tabs[provisional] as Tab;
  const tabs = s.tabs.slice();
  tabs[provisional] = tab;
  return activate({ ...s, tabs, mru: s.mru.filter((m) => m !== old.id) }, tab.id);
}

export function pinTab(s: TabsState, id: number): TabsState {
  return mapTab(s, id, (t) => (t.kind === "editor" && t.preview ? { ...t, preview: false } : t));
}

export function openPreview(s: TabsState, ids: Ids, url: string): { state: TabsState; tab: PreviewTab } {
  const tab: PreviewTab = { id: ids(), kind: "preview", spaceId: s.spaceForNew, title: previewTitle(url), url };
  return { state: append(s, tab), tab };
}

export interface AiDiffOpen {
  path: string;
  originalContent: string;
  proposedContent: string;
  approvalId: string;
  isNewFile: boolean;
  sessionId?: string;
}

export function openAiDiff(s: TabsState, ids: Ids, o: AiDiffOpen): TabsState {
  const existing = s.tabs.find((t) => t.kind === "ai-diff" && t.approvalId === o.approvalId);
  if (existing) return activate(s, existing.id);
  const title = `${lastSegment(o.path) || o.path} (AI diff)`;
  return append(s, { id: ids(), kind: "ai-diff", spaceId: s.spaceForNew, title, status: "pending", ...o });
}

export function setAiDiffStatus(s: TabsState, approvalId: string, status: string): TabsState {
  return {
    ...s,
    tabs: s.tabs.map((t) => (t.kind === "ai-diff" && t.approvalId === approvalId ? { ...t, status } : t)),
  };
}

// The last tab of a space stays, showing how its change ended; otherwise the AI diff tab goes.
export function closeAiDiff(s: TabsState, approvalId: string, outcome: string): TabsState {
  const tab = s.tabs.find((t) => t.kind === "ai-diff" && t.approvalId === approvalId);
  if (!tab) return s;
  if (tabsOfSpace(s, tab.spaceId).length <= 1) return setAiDiffStatus(s, approvalId, outcome);
  return removeTab(s, tab.id);
}

export function openGitDiff(
  s: TabsState,
  ids: Ids,
  o: { repoRoot: string; path: string; mode: string; title?: string; originalPath?: string | null },
): TabsState {
  const title = o.title ?? `${lastSegment(o.path) || o.path} (${o.mode})`;
  const existing = s.tabs.find(
    (t) => t.kind === "git-diff" && t.repoRoot === o.repoRoot && t.path === o.path && t.mode === o.mode,
  );
  if (existing) {
    const next = mapTab(s, existing.id, (t) => ({ ...t, title, originalPath: o.originalPath ?? null }) as Tab);
    return activate(next, existing.id);
  }
  return append(s, {
    id: ids(),
    kind: "git-diff",
    spaceId: s.spaceForNew,
    title,
    repoRoot: o.repoRoot,
    path: o.path,
    mode: o.mode,
    originalPath: o.originalPath ?? null,
  });
}

export const historyTitle = (branch: string | null | undefined) => (branch ? `History · ${branch}` : "Git History");

export function openCommitHistory(s: TabsState, ids: Ids, repoRoot: string, branch: string | null): TabsState {
  const title = historyTitle(branch);
  const existing = s.tabs.find((t) => t.kind === "git-history" && t.repoRoot === repoRoot);
  if (existing) return activate(mapTab(s, existing.id, (t) => ({ ...t, title })), existing.id);
  return append(s, { id: ids(), kind: "git-history", spaceId: s.spaceForNew, title, repoRoot });
}

export function openCommitFileDiff(
  s: TabsState,
  ids: Ids,
  o: { repoRoot: string; sha: string; shortSha: string; subject: string; path: string; originalPath?: string | null },
): TabsState {
  const existing = s.tabs.find(
    (t) => t.kind === "git-commit-file" && t.repoRoot === o.repoRoot && t.sha === o.sha && t.path === o.path,
  );
  if (existing) return activate(s, existing.id);
  const title = `${lastSegment(o.path) || o.path} @ ${o.shortSha}`;
  return append(s, { id: ids(), kind: "git-commit-file", spaceId: s.spaceForNew, title, ...o });
}

// "raw" turns a markdown tab into a clean pinned editor; "rendered" turns a clean editor of a
// markdown file back.
export function setMarkdownView(s: TabsState, id: number, view: "raw" | "rendered"): TabsState {
  return mapTab(s, id, (t) => {
    if (view === "raw" && t.kind === "markdown" && isMarkdownName(t.path)) {
      const { overrideLanguage, ...base } = t;
      return { ...base, kind: "editor", dirty: false, preview: false, overrideLanguage: overrideLanguage ?? null };
    }
    if (view === "rendered" && t.kind === "editor" && isMarkdownName(t.path) && !t.dirty) {
      return { id: t.id, kind: "markdown", spaceId: t.spaceId, title: t.title, path: t.path, overrideLanguage: t.overrideLanguage ?? null };
    }
    return t;
  });
}

export function setLanguageOverride(s: TabsState, id: number, language: string | null): TabsState {
  return mapTab(s, id, (t) => (t.kind === "editor" ? { ...t, overrideLanguage: language } : t));
}

export interface TabUpdate {
  title?: string;
  cwd?: string | null;
  customTitle?: string;
  url?: string;
  dirty?: boolean;
  path?: string;
  realPath?: string | null;
  overrideLanguage?: string | null;
}

// Updates the fields a kind allows; marking an editor dirty also pins it.
export function updateTab(s: TabsState, id: number, u: TabUpdate): TabsState {
  return mapTab(s, id, (t): Tab => {
    switch (t.kind) {
      case "terminal": {
        const next: TerminalTab = { ...t };
        if (u.title !== undefined) next.title = u.title;
        if (u.cwd !== undefined) next.cwd = u.cwd;
        if (u.customTitle !== undefined) {
          if (u.customTitle === "") delete next.customTitle;
          else next.customTitle = u.customTitle;
        }
        return next;
      }
      case "preview": {
        const url = u.url ?? t.url;
        return { ...t, url, title: u.title ?? (u.url !== undefined ? previewTitle(url) : t.title) };
      }
      case "markdown":
        return u.title !== undefined ? { ...t, title: u.title } : t;
      case "editor": {
        const next: EditorTab = { ...t };
        if (u.title !== undefined) next.title = u.title;
        if (u.path !== undefined) next.path = u.path;
        if (u.realPath !== undefined) next.realPath = u.realPath;
        if (u.overrideLanguage !== undefined) next.overrideLanguage = u.overrideLanguage;
        if (u.dirty !== undefined) {
          next.dirty = u.dirty;
          if (u.dirty) next.preview = false;
        }
        return next;
      }
      default:
        return t;
    }
  });
}

export function mapTab(s: TabsState, id: number, fn: (t: Tab) => Tab): TabsState {
  let changed = false;
  const tabs = s.tabs.map((t) => {
    if (t.id !== id) return t;
    const n = fn(t);
    if (n !== t) changed = true;
    return n;
  });
  return changed ? { ...s, tabs } : s;
}

// ---- closing and ordering

// A tab may close unless it is the last of its space.
export function canClose(s: TabsState, id: number): boolean {
  const tab = s.tabs.find((t) => t.id === id);
  return !!tab && tabsOfSpace(s, tab.spaceId).length > 1;
}

// Removes a tab; when it was active, the previous tab of its space (else the next) takes over.
export function removeTab(s: TabsState, id: number): TabsState {
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return s;
  const siblings = tabsOfSpace(s, tab.spaceId);
  const at = siblings.findIndex((t) => t.id === id);
  const next = siblings[at - 1] ?? siblings[at + 1];
  const rest: TabsState = { ...s, tabs: s.tabs.filter((t) => t.id !== id), mru: s.mru.filter((m) => m !== id) };
  if (s.activeId !== id) return rest;
  return next ? activate(rest, next.id) : { ...rest, activeId: null };
}

// Moves a tab within its space to the given index among that space's tabs.
export function reorder(s: TabsState, id: number, index: number): TabsState {
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return s;
  const slots = s.tabs.map((t, i) => (t.spaceId === tab.spaceId ? i : -1)).filter((i) => i >= 0);
  const group = slots.map((i) => s.tabs[i] as Tab).filter((t) => t.id !== id);
  group.splice(Math.max(0, Math.min(index, group.length)), 0, tab);
  const tabs = s.tabs.slice();
  slots.forEach((slot, k) => (tabs[slot] = group[k] as Tab));
  return { ...s, tabs };
}

export function selectByIndex(s: TabsState, n: number, spaceId: string): TabsState {
  const tab = tabsOfSpace(s, spaceId)[n];
  return tab ? activate(s, tab.id) : s;
}

// ---- panes of the active terminal tab

export type PaneResult = { state: TabsState; refused?: "pane-limit" | "blocks" | "not-terminal" };

function withTerminal(s: TabsState, id: number | null, fn: (t: TerminalTab) => TerminalTab): TabsState {
  if (id === null) return s;
  return mapTab(s, id, (t) => (isTerminal(t) ? fn(t) : t));
}

export function splitActivePane(s: TabsState, ids: Ids, dir: "row" | "col"): PaneResult {
  const tab = activeTab(s);
  if (!isTerminal(tab)) return { state: s, refused: "not-terminal" };
  if (tab.blocks) return { state: s, refused: "blocks" };
  const r = splitLeaf(tab.paneTree, tab.activeLeafId, dir, tab.cwd, ids);
  if ("refused" in r) return { state: s, refused: "pane-limit" };
  return { state: withTerminal(s, tab.id, (t) => ({ ...t, paneTree: r.tree, activeLeafId: r.leafId })) };
}

// Closes one leaf; the tab itself closes with its last leaf (the caller asks first).
export function closeLeaf(s: TabsState, tabId: number, leafId: number): TabsState {
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!isTerminal(tab)) return s;
  const r = removeLeaf(tab.paneTree, leafId);
  if (!r.tree) return removeTab(s, tabId);
  const tree = r.tree;
  const activeLeafId = tab.activeLeafId === leafId ? (r.active as number) : tab.activeLeafId;
  return withTerminal(s, tabId, (t) => ({ ...t, paneTree: tree, activeLeafId }));
}

export function focusPane(s: TabsState, step: 1 | -1): TabsState {
  const tab = activeTab(s);
  if (!isTerminal(tab)) return s;
  const next = stepLeaf(tab.paneTree, tab.activeLeafId, step);
  return withTerminal(s, tab.id, (t) => ({ ...t, activeLeafId: next }));
}

export function setActiveLeaf(s: TabsState, tabId: number, leafId: number): TabsState {
  return withTerminal(s, tabId, (t) => (leaves(t.paneTree).some((l) => l.id === leafId) ? { ...t, activeLeafId: leafId } : t));
}

export function swapActivePane(s: TabsState, target: number): TabsState {
  const tab = activeTab(s);
  if (!isTerminal(tab)) return s;
  return withTerminal(s, tab.id, (t) => ({ ...t, paneTree: swapLeaves(t.paneTree, t.activeLeafId, target) }));
}

// A leaf's directory; the active leaf's is also the tab's.
export function setPaneCwd(s: TabsState, tabId: number, leafId: number, cwd: string): TabsState {
  const next = withTerminal(s, tabId, (t) => ({
    ...t,
    paneTree: setLeafCwd(t.paneTree, leafId, cwd),
    cwd: t.activeLeafId === leafId ? cwd : t.cwd,
  }));
  const tab = next.tabs.find((t) => t.id === tabId);
  if (next.activeId === tabId && isTerminal(tab) && tab.activeLeafId === leafId)
    return { ...next, lastTerminalCwds: { ...next.lastTerminalCwds, [tab.spaceId]: cwd } };
  return next;
}

export const activeLeafCwd = (t: TerminalTab): string | null => {
  const l = leaves(t.paneTree).find((x) => x.id === t.activeLeafId) ?? firstLeaf(t.paneTree);
  return l.cwd ?? t.cwd;
};
