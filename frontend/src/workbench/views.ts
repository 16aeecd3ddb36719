// Where views plug into the workbench: each tab kind registers the view that shows its tabs, side-bar
// panels, status-bar and title-bar items register into their places, and the palette and the input
// bar into their slots. The workbench renders whatever is registered and names no feature itself.
import type { ComponentType } from "react";
import { create } from "zustand";

import type { TabIconSpec } from "../ui/TabIcon";
import type { SidebarView } from "./layout";
import type { Tab, TabKind, TerminalTab } from "./tabs";

export interface TabViewProps<T extends Tab = Tab> {
  tab: T;
  visible: boolean;
}

export interface TabKindView {
  View: ComponentType<TabViewProps>;
  // The tab's icon; absent means the workbench's icon for the kind.
  icon?: (tab: Tab) => TabIconSpec | null;
  // The menu a click on the tab's icon opens (its entries; the workbench places and closes it).
  iconMenu?: ComponentType<{ tab: Tab; onClose(): void }>;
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

// The input bar under a block terminal tab (it shows the status chips itself).
export interface InputBarProps {
  tab: TerminalTab;
  visible: boolean;
}

// An item of the status bar or the title bar, placed by its order within its place.
export interface BarItem<P> {
  id: string;
  order: number;
  View: ComponentType<P>;
}

export interface StatusItemProps {
  tab: Tab | undefined;
}

// Title-bar places: before the tab strip (after the palette button), or after the search box.
export type TitleSlot = "start" | "end";

// What the title-bar search box drives: a terminal leaf's search (from its pane) or a view's own.
export interface SearchTarget {
  find(text: string, o: { backwards?: boolean; incremental?: boolean }): void;
  clear(): void;
}

export interface Views {
  tabKinds: Partial<Record<TabKind, TabKindView>>;
  sidebar: Partial<Record<SidebarView, ComponentType<SidebarViewProps>>>;
  status: { left: BarItem<StatusItemProps>[]; right: BarItem<StatusItemProps>[] };
  title: Record<TitleSlot, BarItem<object>[]>;
  palette: ComponentType<PaletteProps> | null;
  inputBar: ComponentType<InputBarProps> | null;
  // The AI panel under the tab area (it places its floating parts itself).
  aiPanel: ComponentType<object> | null;
  // The number of changed files shown on the side-bar switcher.
  changedFiles: number;
  // Search targets by leaf id (terminals) or tab id (other views); the page's ids never collide.
  searchTargets: Record<number, SearchTarget>;
  // Views still loading: a tab of a kind not registered yet waits for its view.
  arriving: boolean;
}

export const useViews = create<Views>(() => ({
  tabKinds: {},
  sidebar: {},
  status: { left: [], right: [] },
  title: { start: [], end: [] },
  palette: null,
  inputBar: null,
  aiPanel: null,
  changedFiles: 0,
  searchTargets: {},
  arriving: false,
}));

// The views that load after the start: until they are in, their tabs show nothing rather than the
// stand-in of a kind this build lacks.
export function viewsArriving(until: Promise<unknown>): void {
  useViews.setState({ arriving: true });
  const done = () => useViews.setState({ arriving: false });
  void until.then(done, done);
}

// Each registration answers its undo, which leaves a later registration in place.
function registerKeyed<F extends "tabKinds" | "sidebar">(field: F, key: keyof Views[F], value: unknown): () => void {
  useViews.setState((v) => ({ [field]: { ...v[field], [key]: value } }) as Partial<Views>);
  return () =>
    useViews.setState((v) => {
      const map = v[field] as Record<PropertyKey, unknown>;
      if (map[key] !== value) return v;
      const next = { ...map };
      delete next[key];
      return { [field]: next } as Partial<Views>;
    });
}

export const registerTabView = (kind: TabKind, view: TabKindView) => registerKeyed("tabKinds", kind, view);
export const registerSidebarPanel = (view: SidebarView, View: ComponentType<SidebarViewProps>) => registerKeyed("sidebar", view, View);

const placed = <P>(list: BarItem<P>[], item: BarItem<P>) => [...list.filter((i) => i.id !== item.id), item].sort((a, b) => a.order - b.order);
const without = <P>(list: BarItem<P>[], item: BarItem<P>) => list.filter((i) => i !== item);

export function registerStatusItem(side: "left" | "right", item: BarItem<StatusItemProps>): () => void {
  useViews.setState((v) => ({ status: { ...v.status, [side]: placed(v.status[side], item) } }));
  return () => useViews.setState((v) => ({ status: { ...v.status, [side]: without(v.status[side], item) } }));
}

export function registerTitleItem(slot: TitleSlot, item: BarItem<object>): () => void {
  useViews.setState((v) => ({ title: { ...v.title, [slot]: placed(v.title[slot], item) } }));
  return () => useViews.setState((v) => ({ title: { ...v.title, [slot]: without(v.title[slot], item) } }));
}

export function registerPalette(View: ComponentType<PaletteProps>): () => void {
  useViews.setState({ palette: View });
  return () => useViews.setState((v) => (v.palette === View ? { palette: null } : v));
}

export function registerInputBar(View: ComponentType<InputBarProps>): () => void {
  useViews.setState({ inputBar: View });
  return () => useViews.setState((v) => (v.inputBar === View ? { inputBar: null } : v));
}

export function registerAiPanel(View: ComponentType<object>): () => void {
  useViews.setState({ aiPanel: View });
  return () => useViews.setState((v) => (v.aiPanel === View ? { aiPanel: null } : v));
}

export const setChangedFiles = (changedFiles: number) => useViews.setState({ changedFiles });

export function setSearchTarget(id: number, target: SearchTarget | null): void {
  useViews.setState((v) => {
    const next = { ...v.searchTargets };
    if (target) next[id] = target;
    else delete next[id];
    return { searchTargets: next };
  });
}
