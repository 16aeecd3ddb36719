// Where the views of other areas plug into the workbench: each registers its component for a slot,
// and the workbench renders it there with the props below.
import type { ComponentType } from "react";
import { create } from "zustand";

import type { Tab, TabKind, TerminalTab } from "./tabs";

// A tab of a kind the terminal does not show (editor, markdown, preview, diffs, history).
export interface TabViewProps {
  tab: Tab;
  visible: boolean;
}

// The explorer and the source-control panel of the side bar.
export interface SidebarViewProps {
  root: string | null;
  visible: boolean;
}

// The command palette (command mode, or content search with "#" typed).
export interface PaletteProps {
  mode: "commands" | "content";
  root: string | null;
  onClose(): void;
}

// The input bar under a terminal tab, headed by the status chips.
export interface InputBarProps {
  tab: TerminalTab;
  chips: { os: string; cwd: string; branch: string | null; shell: string | null };
}

// What the title-bar search box drives: a terminal leaf's search (from its pane) or a view's own.
export interface SearchTarget {
  find(text: string, o: { backwards?: boolean; incremental?: boolean }): void;
  clear(): void;
}

export interface Mounts {
  tabViews: Partial<Record<Exclude<TabKind, "terminal">, ComponentType<TabViewProps>>>;
  sidebar: Partial<Record<"explorer" | "source-control", ComponentType<SidebarViewProps>>>;
  palette: ComponentType<PaletteProps> | null;
  inputBar: ComponentType<InputBarProps> | null;
  // Title bar: the agent notifications; status bar: language-server status, diagnostics, AI buttons.
  agentNotifications: ComponentType | null;
  lspStatus: ComponentType<{ tab: Tab | undefined }> | null;
  diagnostics: ComponentType<{ tab: Tab | undefined }> | null;
  aiButtons: ComponentType | null;
  // The number of changed files shown on the side-bar switcher.
  changedFiles: number;
  // Search targets by leaf id (terminals) or tab id (other views); the page's ids never collide.
  searchTargets: Record<number, SearchTarget>;
}

export const useMounts = create<Mounts>(() => ({
  tabViews: {},
  sidebar: {},
  palette: null,
  inputBar: null,
  agentNotifications: null,
  lspStatus: null,
  diagnostics: null,
  aiButtons: null,
  changedFiles: 0,
  searchTargets: {},
}));

export function setSearchTarget(id: number, target: SearchTarget | null): void {
  useMounts.setState((m) => {
    const next = { ...m.searchTargets };
    if (target) next[id] = target;
    else delete next[id];
    return { searchTargets: next };
  });
}

export function mount<K extends keyof Mounts>(slot: K, value: Mounts[K]): void {
  useMounts.setState({ [slot]: value } as Partial<Mounts>);
}
