// The window's side of spaces: start-up (boot), saving each space's tabs, switching spaces and
// environments, creating and deleting spaces, moving tabs between them.
import { workspaceAuthorize, workspaceCurrentDir } from "../frame/calls";
import { clock } from "../lib/clock";
import { displayPath } from "../frame/platform";
import { initPrefs, prefs } from "../prefs/state";
import { confirmDialog } from "../ui/dialog";
import { anyBusy } from "../workbench/actions";
import { markBooted } from "../workbench/lifecycle";
import { leaves } from "../workbench/paneTree";
import { lastSegment } from "../workbench/paths";
import { activate, activeLeafCwd, activeTab, isTerminal, makeTerminal, tabsOfSpace, type Tab, type TabsState } from "../workbench/tabs";
import { terminalHost } from "../workbench/terminal-host";
import { ids, setTabs, useWorkbench, wb } from "../workbench/store";
import { deleteSpaceDialog } from "./dialogs";
import { LOCAL_ENV, envFromKey, envHome, sameEnv, useEnv, type WorkspaceEnv } from "./env";
import { setOverview } from "./overview";
import { STATE_PREFIX, activeSpace, spacesFile, spacesOps, useSpaces, type Space } from "./spaces";
import { SpaceSaver, restoreSpace } from "./saved";

const authorize = (p: string) => workspaceAuthorize(p).catch(() => {});

// ---- window start

// Home and the default working directory, asked at once and side by side.
export async function startWindow(): Promise<void> {
  const home = envHome(LOCAL_ENV).then(
    (h) => {
      useWorkbench.setState({ home: h });
      void authorize(h);
    },
    () => useWorkbench.setState({ home: null }),
  );
  const cwd = workspaceCurrentDir().then(
    (d) => useWorkbench.setState({ launchCwd: displayPath(d), launchCwdResolved: true }),
    () => useWorkbench.setState({ launchCwd: null, launchCwdResolved: true }),
  );
  await Promise.all([home, cwd]);
}

// Adopts an environment: it becomes the window's, and its home the start folder of new tabs.
export async function adoptWorkspaceEnv(env: WorkspaceEnv): Promise<string | null> {
  useEnv.getState().setEnv(env.kind === "local" ? LOCAL_ENV : env);
  let home: string;
  try {
    home = await envHome(env);
  } catch {
    return null;
  }
  useWorkbench.setState({ home, launchCwd: home });
  void authorize(home);
  return home;
}

let saver = new SpaceSaver();

// Rebuilds every space's tabs from the spaces file; the first start makes the space "Default".
export async function bootSpaces(): Promise<void> {
  try {
    const file = await spacesFile();
    const entries = new Map(await file.entries<unknown>());
    const storedSpaces = entries.get("spaces");
    const spaces = (Array.isArray(storedSpaces) ? storedSpaces : []) as Space[];
    const storedActive = entries.get("activeId");
    const states = new Map<string, unknown>();
    for (const [k, v] of entries) if (k.startsWith(STATE_PREFIX)) states.set(k.slice(STATE_PREFIX.length), v);

    if (spaces.length === 0) {
      await initPrefs().catch(() => {});
      const { launchCwd, home } = wb();
      const now = Date.now();
      const space: Space = {
        id: "default",
        name: "Default",
        root: launchCwd ?? home ?? null,
        env: envFromKey(prefs().defaultWorkspaceEnv),
        createdAt: now,
        updatedAt: now,
      };
      await Promise.all([file.set("spaces", [space]), file.set("activeId", "default")]);
      setTabs((s) => ({ ...s, spaceForNew: "default" }));
      spacesOps.hydrate([space], "default", {});
      return;
    }

    const rebuilt: Tab[] = [];
    const initialIndex: Record<string, number> = {};
    for (const space of spaces) {
      const st = states.get(space.id);
      rebuilt.push(...restoreSpace(st, space.id, ids));
      const idx = (st as { activeTabIndex?: unknown } | undefined)?.activeTabIndex;
      if (typeof idx === "number") initialIndex[space.id] = idx;
    }
    const active = spaces.find((s) => s.id === storedActive) ?? (spaces[0] as Space);
    setTabs((s) => ({ ...s, spaceForNew: active.id }));
    // The restored tabs' folders are authorised while the environment's home is asked; a tab made
    // for an empty space, in that home, follows.
    const [home] = await Promise.all([adoptWorkspaceEnv(active.env ?? LOCAL_ENV), authorizeFolders(rebuilt)]);

    if (!rebuilt.some((t) => t.spaceId === active.id)) {
      const local = (active.env ?? LOCAL_ENV).kind === "local";
      const cwd = home ?? (local ? (wb().launchCwd ?? wb().home) : null);
      const tab = makeTerminal(ids, { cwd, title: lastSegment(cwd) || "shell", spaceId: active.id, cold: true }, active.id);
      rebuilt.push(tab);
      await authorizeFolders([tab]);
    }

    spacesOps.hydrate(spaces, active.id, initialIndex);
    const readEmpty = spaces.filter((sp) => {
      const tabs = (states.get(sp.id) as { tabs?: unknown } | undefined)?.tabs;
      return !Array.isArray(tabs) || tabs.length === 0;
    });
    saver = new SpaceSaver(initialIndex, readEmpty.map((sp) => sp.id));
    const own = rebuilt.filter((t) => t.spaceId === active.id);
    const chosen = own[initialIndex[active.id] ?? -1] ?? own[0] ?? rebuilt[0];
    // The tab opened at start goes; its terminal never started.
    for (const t of wb().tabs.tabs) for (const id of leafIds(t)) terminalHost()?.disposeLeaf(id);
    setTabs((s) => {
      const base: TabsState = { ...s, tabs: rebuilt, activeId: null, mru: [] };
      return chosen ? activate(base, chosen.id) : base;
    });
  } catch (e) {
    console.error("[vorn] spaces boot failed:", e);
  } finally {
    markBooted();
  }
}

// The working folders of the tabs' terminals, each authorised once.
function authorizeFolders(tabs: Tab[]): Promise<unknown> {
  const dirs = new Set<string>();
  for (const t of tabs) if (isTerminal(t)) for (const l of leaves(t.paneTree)) if (l.cwd) dirs.add(l.cwd);
  return Promise.all([...dirs].map(authorize));
}

const leafIds = (t: Tab) => (isTerminal(t) ? leaves(t.paneTree).map((l) => l.id) : []);

// ---- saving

let saveTimer: (() => void) | null = null;

// Writes the states that changed since this window's last write.
export async function saveNow(): Promise<void> {
  saveTimer?.();
  saveTimer = null;
  if (!useSpaces.getState().hydrated) return;
  const { activeId, spaces } = useSpaces.getState();
  const changed = saver.changes(wb().tabs, activeId, spaces.map((sp) => sp.id));
  if (changed.size === 0) return;
  const file = await spacesFile();
  await Promise.all([...changed].map(([id, st]) => file.set(STATE_PREFIX + id, st)));
}

// Every change of the tabs, the active tab or the active space restarts the quiet timer.
export function scheduleSave(): void {
  if (!useSpaces.getState().hydrated) return;
  saveTimer?.();
  saveTimer = clock.after(3000, () => void saveNow().catch((e) => console.error("[vorn] spaces save failed:", e)));
}

// ---- switching

export function switchSpace(id: string): void {
  const previous = useSpaces.getState().activeId;
  if (!useSpaces.getState().spaces.some((s) => s.id === id)) return;
  spacesOps.setActive(id);
  if (!useSpaces.getState().hydrated) return;
  setTabs((s) => ({ ...s, spaceForNew: id }));
  if (previous === id) return;
  const space = activeSpace();
  void adoptWorkspaceEnv(space?.env ?? LOCAL_ENV);
  const s = wb().tabs;
  const own = tabsOfSpace(s, id);
  const current = activeTab(s);
  const last = own[own.length - 1];
  if (last && (!current || current.spaceId !== id)) setTabs((t) => activate(t, last.id));
  // A space without tabs (its saved tabs were private ones, or an environment switch took them)
  // opens a terminal in its folder, or the tab strip would be empty under the other space's tab.
  if (!last && space) {
    setTabs((t) => {
      const made = makeTerminal(ids, { cwd: space.root, title: lastSegment(space.root) || "shell" }, id);
      return activate({ ...t, tabs: [...t.tabs, made] }, made.id);
    });
  }
}

export function stepSpace(step: 1 | -1): void {
  const { spaces, activeId } = useSpaces.getState();
  if (spaces.length < 2) return;
  const i = spaces.findIndex((s) => s.id === activeId);
  const next = spaces[(i + step + spaces.length) % spaces.length];
  if (next) switchSpace(next.id);
}

// Switches the active space's environment; every tab is replaced by one terminal in the new home.
export async function switchWorkspace(env: WorkspaceEnv): Promise<boolean> {
  if (sameEnv(env, useEnv.getState().env)) return false;
  if (wb().tabs.tabs.some((t) => t.kind === "editor" && t.dirty)) {
    window.alert("Save or close unsaved editor tabs before switching workspace.");
    return false;
  }
  let home: string;
  try {
    home = await envHome(env);
  } catch (e) {
    window.alert(String(e));
    return false;
  }
  for (const t of wb().tabs.tabs) for (const id of leafIds(t)) terminalHost()?.disposeLeaf(id);
  useEnv.getState().setEnv(env);
  useWorkbench.setState({ home, launchCwd: home });
  void authorize(home);
  setTabs((s) => {
    const tab = makeTerminal(ids, { cwd: home, title: "shell" }, s.spaceForNew);
    return activate({ ...s, tabs: [tab], activeId: null, mru: [] }, tab.id);
  });
  const space = activeSpace();
  if (space) spacesOps.setEnv(space.id, env.kind === "local" ? LOCAL_ENV : env);
  return true;
}

// ---- creating, deleting, moving

// A new space; a folder chosen for it is its root and the folder of its first terminal.
export function newSpace(chosen?: { name: string; root: string }): Space {
  const s = wb();
  const tab = activeTab(s.tabs);
  const paneCwd = isTerminal(tab) ? activeLeafCwd(tab) : null;
  const { spaces } = useSpaces.getState();
  const space = spacesOps.create({
    name: chosen?.name ?? `Space ${spaces.length + 1}`,
    root: chosen?.root ?? paneCwd ?? s.home ?? null,
    env: useEnv.getState().env,
  });
  const cwd = chosen?.root ?? paneCwd;
  if (chosen) void authorize(chosen.root);
  setTabs((t) => {
    const made = makeTerminal(ids, chosen ? { cwd, title: lastSegment(cwd) || "shell" } : { cwd }, space.id);
    return activate({ ...t, spaceForNew: space.id, tabs: [...t.tabs, made] }, made.id);
  });
  spacesOps.setActive(space.id);
  return space;
}

// Another folder for a space, chosen by the person.
export function setSpaceRoot(spaceId: string, root: string): void {
  void authorize(root);
  spacesOps.update(spaceId, { root });
}

// A cold terminal tab in the space's root.
export function newTabInSpace(spaceId: string): void {
  const space = useSpaces.getState().spaces.find((s) => s.id === spaceId);
  if (!space) return;
  const cold = spaceId !== useSpaces.getState().activeId;
  setTabs((t) => {
    const made = makeTerminal(ids, { cwd: space.root, title: lastSegment(space.root) || "shell", spaceId, cold }, spaceId);
    const next = { ...t, tabs: [...t.tabs, made] };
    return cold ? next : activate(next, made.id);
  });
}

// Deletes a space and drops its tabs; unsaved editors or running processes are asked about first.
export async function deleteSpace(id: string): Promise<boolean> {
  const { spaces } = useSpaces.getState();
  const space = spaces.find((s) => s.id === id);
  if (!space || spaces.length < 2) return false;
  const dropped = tabsOfSpace(wb().tabs, id);
  const dirty = dropped.filter((t) => t.kind === "editor" && t.dirty).length;
  const running = await anyBusy(dropped.flatMap(leafIds));
  const spec = deleteSpaceDialog(space.name, dirty, running);
  if (spec && !(await confirmDialog(spec))) return false;

  const nextActive = spacesOps.remove(id);
  saver.forget(id);
  if (!nextActive) return true;
  const gone = new Set(tabsOfSpace(wb().tabs, id).map((t) => t.id));
  const wasActive = wb().tabs.activeId !== null && gone.has(wb().tabs.activeId as number);
  if (gone.size > 0) {
    for (const t of wb().tabs.tabs) if (gone.has(t.id)) for (const l of leafIds(t)) terminalHost()?.disposeLeaf(l);
    setTabs((s) => ({ ...s, tabs: s.tabs.filter((t) => !gone.has(t.id)), mru: s.mru.filter((m) => !gone.has(m)) }));
  }
  setTabs((s) => ({ ...s, spaceForNew: nextActive }));
  const target = useSpaces.getState().spaces.find((s) => s.id === nextActive) as Space;
  const own = tabsOfSpace(wb().tabs, nextActive);
  if (own.length === 0) {
    setTabs((s) => {
      const made = makeTerminal(ids, { cwd: target.root, title: lastSegment(target.root) || "shell" }, nextActive);
      return activate({ ...s, tabs: [...s.tabs, made] }, made.id);
    });
  } else if (wasActive || wb().tabs.activeId === null) {
    const last = own[own.length - 1] as Tab;
    setTabs((s) => activate(s, last.id));
  }
  return true;
}

// Moves a tab into another space (optionally before one of its tabs).
export function moveTabToSpace(tabId: number, spaceId: string, beforeTabId?: number): void {
  const s = wb().tabs;
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab || tab.spaceId === spaceId) return;
  const old = tabsOfSpace(s, tab.spaceId);
  const at = old.findIndex((t) => t.id === tabId);
  const wasActive = s.activeId === tabId;
  const fallback = old[at - 1] ?? old[at + 1];
  setTabs((t) => {
    const rest = t.tabs.filter((x) => x.id !== tabId);
    const moved = { ...tab, spaceId };
    const before = beforeTabId !== undefined ? rest.findIndex((x) => x.id === beforeTabId) : -1;
    if (before >= 0) rest.splice(before, 0, moved);
    else rest.push(moved);
    return { ...t, tabs: rest };
  });
  if (!wasActive) return;
  if (fallback) setTabs((t) => activate(t, fallback.id));
  else switchSpace(spaceId);
}

// Activates a tab together with its space.
export function jumpToTab(tabId: number): void {
  const tab = wb().tabs.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  if (tab.spaceId !== useSpaces.getState().activeId) switchSpace(tab.spaceId);
  setTabs((s) => activate(s, tabId));
  setOverview(false);
}
