// The window's workbench state: the tab list, the side bar, zen mode, the tab switcher, the dialog
// and toasts, and the workspace facts (home, default directory) the tabs start from.
import { create } from "zustand";

import type { ConfirmSpec } from "./dialogs";
import { SIDEBAR_KEYS, sidebarView, sidebarWidth, type SidebarView } from "./layout";
import { emptyTabs, idCounter, type TabsState } from "./tabs";

export interface Toast {
  id: string;
  kind: "error" | "warning" | "plain";
  text: string;
}

export interface PendingDialog {
  spec: ConfirmSpec;
  resolve: (ok: boolean) => void;
}

export interface WorkbenchState {
  tabs: TabsState;
  home: string | null;
  launchCwd: string | null;
  launchCwdResolved: boolean;
  sidebar: { width: number; view: SidebarView; collapsed: boolean };
  zen: boolean;
  switcher: { order: number[]; index: number } | null;
  dialog: PendingDialog | null;
  toasts: Toast[];
  newFileOpen: boolean;
  spacesOpen: boolean;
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
  dialog: null,
  toasts: [],
  newFileOpen: false,
  spacesOpen: false,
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
  useWorkbench.setState({ tabs: emptyTabs(), dialog: null, toasts: [], switcher: null, home: null, launchCwd: null, launchCwdResolved: false });
}

// ---- dialogs and toasts

// Shows the confirmation dialog; resolves true when the user confirms.
export function confirmDialog(spec: ConfirmSpec): Promise<boolean> {
  return new Promise((resolve) => {
    const earlier = wb().dialog;
    earlier?.resolve(false);
    useWorkbench.setState({
      dialog: {
        spec,
        resolve: (ok) => {
          useWorkbench.setState({ dialog: null });
          resolve(ok);
        },
      },
    });
  });
}

let toastSeq = 0;

// A toast with a fixed id replaces an earlier one with that id.
export function toast(text: string, kind: Toast["kind"] = "plain", id?: string): void {
  const tid = id ?? `t${++toastSeq}`;
  useWorkbench.setState((s) => ({ toasts: [...s.toasts.filter((t) => t.id !== tid), { id: tid, kind, text }] }));
  setTimeout(() => dismissToast(tid), kind === "error" ? 8000 : 5000);
}

export function dismissToast(id: string): void {
  useWorkbench.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}
