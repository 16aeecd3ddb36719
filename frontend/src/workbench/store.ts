// The window's workbench state: the tab list, the side bar, zen mode, the tab switcher, and the
// workspace facts (home, default directory) the tabs start from.
import { create } from "zustand";

import { useDialog } from "../ui/dialog";
import { useToasts } from "../ui/toasts";
import { SIDEBAR_KEYS, sidebarView, sidebarWidth, type SidebarView } from "./layout";
import { emptyTabs, idCounter, type TabsState } from "./tabs";

export interface WorkbenchState {
  tabs: TabsState;
  home: string | null;
  launchCwd: string | null;
  launchCwdResolved: boolean;
  sidebar: { width: number; view: SidebarView; collapsed: boolean };
  zen: boolean;
  switcher: { order: number[]; index: number } | null;
  newFileOpen: boolean;
  // The command palette's mount point: closed, command mode or content search.
  palette: null | "commands" | "content";
  // A preview tab whose address field should take the focus.
  focusAddressOf: number | null;
  maximized: boolean;
  windowFocused: boolean;
  searchOpen: boolean;
  // The pane that files dragged over the window would be dropped on.
  dropLeaf: number | null;
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable
  }
}

// The page's one id counter: tab, leaf and split ids alike.
export let ids = idCounter(1);

export const useWorkbench = create<WorkbenchState>(() => ({
  tabs: emptyTabs(),
  home: null,
  launchCwd: null,
  launchCwdResolved: false,
  sidebar: {
    width: sidebarWidth(readLocal(SIDEBAR_KEYS.width)),
    view: sidebarView(readLocal(SIDEBAR_KEYS.view)),
    collapsed: readLocal(SIDEBAR_KEYS.collapsed) === "1",
  },
  zen: false,
  switcher: null,
  newFileOpen: false,
  palette: null,
  focusAddressOf: null,
  maximized: false,
  windowFocused: true,
  searchOpen: false,
  dropLeaf: null,
}));

export const wb = () => useWorkbench.getState();

export function setTabs(fn: (s: TabsState) => TabsState): void {
  useWorkbench.setState((st) => {
    const next = fn(st.tabs);
    return next === st.tabs ? st : { tabs: next };
  });
}

// Tests start from a fresh window.
export function resetWorkbenchForTests(): void {
  ids = idCounter(1);
  useWorkbench.setState({ tabs: emptyTabs(), switcher: null, home: null, launchCwd: null, launchCwdResolved: false });
  useDialog.setState({ dialog: null });
  useToasts.setState({ toasts: [] });
}
