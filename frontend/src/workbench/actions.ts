// Workbench operations with their side effects: opening and closing tabs and panes under the
// closing rules, the quit rules, zoom, the switcher, typing paths into terminals.
import { canonicalize, createFile, ptyShellName, workspaceAuthorize } from "../frame/calls";
import { currentWindow } from "../frame/shell";
import { clock } from "../lib/clock";
import { CONTROL_CHAR_REFUSAL, cdLine, quotePaths, shellFlavor } from "../lib/shell-quote";
import { prefs } from "../prefs/state";
import { setPref } from "../prefs/store";
import { confirmDialog } from "../ui/dialog";
import { toast } from "../ui/toasts";
import { closeTerminalDialog, deletedFilesDialog, quitDialog, unsavedDialog } from "./dialogs";
import { inheritedDir } from "./labels";
import { SIDEBAR_KEYS, clampZoom, zoomIn, zoomOut, type SidebarView } from "./layout";
import { leaves, swapTarget, type Rect, type SwapDirection } from "./paneTree";
import { isUnder, joinPath, lastSegment } from "./paths";
import {
  activate,
  activeTab,
  canClose,
  closeLeaf,
  currentSpace,
  isTerminal,
  newTerminal,
  openFile,
  openPreview,
  removeTab,
  setPaneCwd,
  splitActivePane,
  swapActivePane,
  tabsOfSpace,
  updateTab,
  type EditorTab,
  type Tab,
  type TerminalFlavor,
  type TerminalTab,
} from "./tabs";
import { terminalHost } from "./terminal-host";
import { ids, setTabs, useWorkbench, wb, writeLocal } from "./store";

// ---- terminals

export function openTerminal(flavor: TerminalFlavor = "plain", cwd?: string | null, title?: string): TerminalTab {
  const s = wb();
  const dir = cwd !== undefined ? cwd : inheritedDir(s.tabs, s.launchCwd, s.home);
  let made: TerminalTab | null = null;
  setTabs((t) => {
    const r = newTerminal(t, ids, { cwd: dir, flavor, ...(title ? { title } : {}) });
    made = r.tab;
    return r.state;
  });
  return made as unknown as TerminalTab;
}

// An agent tab: a terminal named by the given title (not by its directory); answers its tab and
// leaf ids.
export function openAgentTab(cwd: string | null, title: string): { tabId: number; leafId: number } {
  const tab = openTerminal("plain", cwd, title);
  setTabs((s) => updateTab(s, tab.id, { customTitle: title }));
  return { tabId: tab.id, leafId: tab.activeLeafId };
}

const leafIdsOf = (t: Tab) => (isTerminal(t) ? leaves(t.paneTree).map((l) => l.id) : []);

// Whether any of the leaves runs a foreground process; failures count as not busy.
export async function anyBusy(leafIds: number[]): Promise<boolean> {
  const host = terminalHost();
  if (!host || leafIds.length === 0) return false;
  const answers = await Promise.all(leafIds.map((id) => host.isLeafBusy(id).catch(() => false)));
  return answers.some(Boolean);
}

function disposeLeaves(leafIds: number[]): void {
  const host = terminalHost();
  for (const id of leafIds) host?.disposeLeaf(id);
}

// Close tab: the last tab of its space stays; dirty editors and busy terminals ask first.
export async function requestCloseTab(id: number): Promise<boolean> {
  const tab = wb().tabs.tabs.find((t) => t.id === id);
  if (!tab || !canClose(wb().tabs, id)) return false;
  if (tab.kind === "editor" && tab.dirty) {
    if (!(await confirmDialog(unsavedDialog(tab.title)))) return false;
  } else if (isTerminal(tab) && (await anyBusy(leafIdsOf(tab)))) {
    if (!(await confirmDialog(closeTerminalDialog))) return false;
  }
  const now = wb().tabs.tabs.find((t) => t.id === id);
  if (!now || !canClose(wb().tabs, id)) return false;
  disposeLeaves(leafIdsOf(now));
  setTabs((t) => removeTab(t, id));
  return true;
}

// Closes one pane; a busy one asks like a tab does. The last pane closes its tab by the tab rules.
export async function requestClosePane(tabId: number, leafId: number): Promise<void> {
  const tab = wb().tabs.tabs.find((t) => t.id === tabId);
  if (!isTerminal(tab)) return;
  if (leaves(tab.paneTree).length <= 1) {
    await requestCloseTab(tabId);
    return;
  }
  if ((await anyBusy([leafId])) && !(await confirmDialog(closeTerminalDialog))) return;
  disposeLeaves([leafId]);
  setTabs((t) => closeLeaf(t, tabId, leafId));
}

// `tab.close`: the active pane of a split terminal, else the tab.
export function closeActive(): void {
  const tab = activeTab(wb().tabs);
  if (!tab) return;
  if (isTerminal(tab) && leaves(tab.paneTree).length > 1) void requestClosePane(tab.id, tab.activeLeafId);
  else void requestCloseTab(tab.id);
}

// A shell ended: the window closes with its only pane; otherwise the pane closes by the pane rules.
export function onShellExit(leafId: number): void {
  const s = wb().tabs;
  const tab = s.tabs.find((t) => isTerminal(t) && leaves(t.paneTree).some((l) => l.id === leafId)) as TerminalTab | undefined;
  if (!tab) return;
  const single = leaves(tab.paneTree).length === 1;
  if (single && s.tabs.length === 1) {
    currentWindow.destroy().catch((e) => console.error("[vorn] window close failed:", e));
    return;
  }
  if (single && !canClose(s, tab.id)) return;
  disposeLeaves([leafId]);
  setTabs((t) => closeLeaf(t, tab.id, leafId));
}

// The quit rules: with dirty editors or a running process the user decides. Answers whether the
// window may close.
export async function confirmQuit(): Promise<boolean> {
  const all = wb().tabs.tabs;
  const dirty = all.filter((t) => t.kind === "editor" && t.dirty).length;
  const running = await anyBusy(all.flatMap(leafIdsOf));
  const spec = quitDialog(dirty, running);
  return spec === null || (await confirmDialog(spec));
}

// The canonical form of a path that may be gone already (deleted or renamed): its folder's
// canonical path and its name; null when that folder cannot be resolved.
async function realOf(path: string): Promise<string | null> {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  if (cut < 0) return null;
  try {
    // The name itself is not resolved: a removed link names the link, not what it pointed to.
    return joinPath(await canonicalize(cut === 0 ? "/" : trimmed.slice(0, cut)), trimmed.slice(cut + 1));
  } catch {
    return null;
  }
}

// The part of an editor's path under `root`, by the path it was opened with or by its canonical
// one (an editor opened through a linked folder); null when it is not under it.
function restUnder(t: EditorTab, root: string, realRoot: string | null): string | null {
  if (isUnder(t.path, root)) return t.path.slice(root.replace(/\/+$/, "").length);
  if (realRoot && t.realPath && isUnder(t.realPath, realRoot)) return t.realPath.slice(realRoot.replace(/\/+$/, "").length);
  return null;
}

// Editors of deleted paths close: clean ones at once, dirty ones after one question.
export async function closeDeleted(path: string): Promise<void> {
  const real = await realOf(path);
  const hit = wb().tabs.tabs.filter((t) => t.kind === "editor" && restUnder(t, path, real) !== null);
  const dirty = hit.filter((t) => t.kind === "editor" && t.dirty);
  let drop = hit.filter((t) => !(t.kind === "editor" && t.dirty));
  if (dirty.length > 0 && (await confirmDialog(deletedFilesDialog(dirty.map((t) => t.title))))) drop = hit;
  for (const t of drop) setTabs((s) => (canClose(s, t.id) ? removeTab(s, t.id) : s));
}

// Editors of a renamed or moved path follow it.
export async function followRename(from: string, to: string): Promise<void> {
  const real = await realOf(from);
  setTabs((s) => {
    let next = s;
    for (const t of s.tabs) {
      const rest = t.kind === "editor" ? restUnder(t, from, real) : null;
      if (rest === null) continue;
      const path = to.replace(/\/+$/, "") + rest;
      next = updateTab(next, t.id, { path, title: lastSegment(path), realPath: null });
    }
    return next;
  });
}

// ---- panes

export function splitPane(dir: "row" | "col"): void {
  const r = splitActivePane(wb().tabs, ids, dir);
  if (r.refused === "pane-limit") toast("Pane limit: a tab holds at most 4 panes.", "warning", "pane-limit");
  else if (!r.refused) setTabs(() => r.state);
}

// Rendered rectangles of the active tab's panes, read from the page.
function renderedRects(leafIds: number[]): Map<number, Rect> {
  const out = new Map<number, Rect>();
  for (const id of leafIds) {
    const el = document.querySelector(`[data-leaf-id="${id}"]`);
    const r = el?.getBoundingClientRect();
    if (r && r.width > 0 && r.height > 0) out.set(id, { x: r.left, y: r.top, w: r.width, h: r.height });
  }
  return out;
}

export function swapPane(dir: SwapDirection): void {
  const tab = activeTab(wb().tabs);
  if (!isTerminal(tab)) return;
  const target = swapTarget(tab.paneTree, tab.activeLeafId, dir, renderedRects(leafIdsOf(tab)));
  if (target !== null) setTabs((s) => swapActivePane(s, target));
}

const authorized = new Set<string>();

// A directory reported by a terminal: the leaf follows it, and it is authorised once per value.
export function paneCwdReported(tabId: number, leafId: number, cwd: string): void {
  setTabs((s) => setPaneCwd(s, tabId, leafId, cwd));
  if (authorized.has(cwd)) return;
  authorized.add(cwd);
  workspaceAuthorize(cwd).catch(() => authorized.delete(cwd));
}

// ---- typing paths

let shellNamePromise: Promise<string | null> | null = null;

// The shell name is asked once per page.
export function shellName(): Promise<string | null> {
  shellNamePromise ??= ptyShellName().catch(() => null);
  return shellNamePromise;
}

// The quoting of the shell a leaf runs: the program its session opened with, else (not open yet)
// the one it will open with.
async function flavor(leafId: number) {
  const shell = terminalHost()?.leafShell?.(leafId);
  if (shell !== undefined) return shellFlavor(shell ?? (await shellName()));
  return shellFlavor(prefs().terminalShell || (await shellName()));
}

function writeLeaf(leafId: number, text: string): boolean {
  return terminalHost()?.writeToLeaf(leafId, text) ?? false;
}

// Dropped files: their quoted paths, joined by blanks, followed by one blank.
export async function typePaths(leafId: number, paths: string[]): Promise<void> {
  const text = quotePaths(paths, await flavor(leafId));
  if (text === null) {
    toast(CONTROL_CHAR_REFUSAL, "error", "path-refused");
    return;
  }
  terminalHost()?.typeAtPrompt(leafId, `${text} `);
}

// "cd" into a folder in a leaf's terminal.
export async function typeCd(leafId: number, path: string): Promise<boolean> {
  const line = cdLine(path, await flavor(leafId));
  if (line === null) {
    toast(CONTROL_CHAR_REFUSAL, "error", "path-refused");
    return false;
  }
  return writeLeaf(leafId, line);
}

// "Open in Terminal": a new tab there, then the cd line 80 ms later.
export function openInTerminal(path: string): void {
  const tab = openTerminal("plain", path);
  clock.after(80, () => void typeCd(tab.activeLeafId, path));
}

export function cdActiveTerminal(path: string): void {
  const tab = activeTab(wb().tabs);
  if (isTerminal(tab)) void typeCd(tab.activeLeafId, path);
}

// ---- files and previews

export function openPath(path: string, pin: boolean): void {
  setTabs((s) => openFile(s, ids, path, pin));
}

export function newPreview(url = ""): void {
  let id = 0;
  setTabs((s) => {
    const r = openPreview(s, ids, url);
    id = r.tab.id;
    return r.state;
  });
  if (!url) useWorkbench.setState({ focusAddressOf: id });
}

// The new-file dialog's check; answers the error text or null.
export function newFileError(name: string, root: string | null): string | null {
  if (name.trim() === "") return "Name is required";
  if (name.includes("..")) return "Path must be relative";
  if (!root) return "No workspace root";
  return null;
}

export async function createNewFile(name: string, root: string | null): Promise<string | null> {
  const bad = newFileError(name, root);
  if (bad) return bad;
  const full = joinPath(root as string, name);
  try {
    await createFile(full);
  } catch (e) {
    return String(e);
  }
  openPath(full, true);
  return null;
}

// ---- switcher

export function switcherStep(step: 1 | -1): void {
  const s = wb();
  if (s.switcher) {
    const n = s.switcher.order.length;
    useWorkbench.setState({ switcher: { ...s.switcher, index: (s.switcher.index + step + n) % n } });
    return;
  }
  const t = s.tabs;
  const space = currentSpace(t);
  const inSpace = tabsOfSpace(t, space).map((x) => x.id);
  const order: number[] = [];
  if (t.activeId !== null && inSpace.includes(t.activeId)) order.push(t.activeId);
  for (const id of t.mru) if (inSpace.includes(id) && !order.includes(id)) order.push(id);
  for (const id of inSpace) if (!order.includes(id)) order.push(id);
  if (order.length < 2) return;
  useWorkbench.setState({ switcher: { order, index: (step + order.length) % order.length } });
}

export function switcherCommit(): void {
  const sw = wb().switcher;
  if (!sw) return;
  useWorkbench.setState({ switcher: null });
  const id = sw.order[sw.index];
  if (sw.index !== 0 && id !== undefined) setTabs((s) => activate(s, id));
}

export const switcherCancel = () => useWorkbench.setState({ switcher: null });

// ---- view

export function setZoom(level: number): void {
  setPref("zoomLevel", clampZoom(level)).catch((e) => toast(String(e), "error"));
}
export const zoomStep = (dir: 1 | -1 | 0) =>
  setZoom(dir === 0 ? 1 : dir > 0 ? zoomIn(clampZoom(prefs().zoomLevel)) : zoomOut(clampZoom(prefs().zoomLevel)));

let widthTimer: (() => void) | null = null;

export function setSidebarWidth(width: number): void {
  useWorkbench.setState((s) => ({ sidebar: { ...s.sidebar, width } }));
  widthTimer?.();
  widthTimer = clock.after(200, () => writeLocal(SIDEBAR_KEYS.width, String(Math.round(width))));
}

export function setSidebarCollapsed(collapsed: boolean): void {
  useWorkbench.setState((s) => ({ sidebar: { ...s.sidebar, collapsed } }));
  writeLocal(SIDEBAR_KEYS.collapsed, collapsed ? "1" : "0");
}

// The switcher's rule: choosing the shown view again collapses; any choice while collapsed expands.
export function chooseSidebarView(view: SidebarView): void {
  const { sidebar } = wb();
  if (sidebar.collapsed) setSidebarCollapsed(false);
  else if (sidebar.view === view) {
    setSidebarCollapsed(true);
    return;
  }
  useWorkbench.setState((s) => ({ sidebar: { ...s.sidebar, view } }));
  writeLocal(SIDEBAR_KEYS.view, view);
}

export const toggleSidebar = () => setSidebarCollapsed(!wb().sidebar.collapsed);
export const toggleZen = () => useWorkbench.setState((s) => ({ zen: !s.zen }));
