// The workbench's own commands: tabs, panes, the side bar, search, zoom, zen mode, settings.
import { openSettingsWindow } from "../frame/calls";
import { toast } from "../ui/toasts";
import {
  chooseSidebarView,
  closeActive,
  newPreview,
  openTerminal,
  splitPane,
  swapPane,
  switcherStep,
  toggleSidebar,
  toggleZen,
  zoomStep,
} from "./actions";
import { registerCommands, type CommandInit } from "./commands";
import { activeEditor } from "./editors";
import { leaves } from "./paneTree";
import { activeTab, currentSpace, focusPane, isTerminal, selectByIndex, tabsOfSpace } from "./tabs";
import { setTabs, useWorkbench, wb } from "./store";
import { useViews } from "./views";

const openSettings = (tab?: string) => void openSettingsWindow(tab).catch((e) => toast(String(e), "error", "settings-window"));

let explorerReturn: HTMLElement | null = null;

// Moves the focus into the explorer and back.
function toggleExplorerFocus(): void {
  const explorer = document.querySelector<HTMLElement>(".wb-sidebar");
  const s = wb();
  if (explorer && explorer.contains(document.activeElement) && s.sidebar.view === "explorer" && !s.sidebar.collapsed) {
    const back = explorerReturn;
    explorerReturn = null;
    if (back && document.contains(back)) back.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    return;
  }
  explorerReturn = document.activeElement as HTMLElement | null;
  if (s.sidebar.collapsed || s.sidebar.view !== "explorer") chooseSidebarView("explorer");
  requestAnimationFrame(() => {
    const target = document.querySelector<HTMLElement>(".wb-sidebar [tabindex], .wb-sidebar button");
    target?.focus();
  });
}

const terminalWithPanes = () => {
  const tab = activeTab(wb().tabs);
  return isTerminal(tab) && leaves(tab.paneTree).length >= 2;
};
// The active tab is a block terminal.
export const blockTabActive = () => {
  const tab = activeTab(wb().tabs);
  return isTerminal(tab) && tab.blocks;
};

const paletteMounted = () => useViews.getState().palette !== null;

export function workbenchCommands(): CommandInit[] {
  return [
    { id: "commandPalette.open", enabled: paletteMounted, run: () => useWorkbench.setState({ palette: "commands" }) },
    { id: "commandPalette.content", enabled: paletteMounted, run: () => useWorkbench.setState({ palette: "content" }) },
    { id: "tab.new", run: () => openTerminal("plain") },
    { id: "tab.newBlock", run: () => openTerminal("blocks") },
    { id: "tab.newPrivate", run: () => openTerminal("private") },
    { id: "tab.newPreview", run: () => newPreview("") },
    { id: "tab.newEditor", run: () => useWorkbench.setState({ newFileOpen: true }) },
    { id: "tab.close", run: () => closeActive() },
    { id: "tab.next", run: () => switcherStep(1) },
    { id: "tab.prev", run: () => switcherStep(-1) },
    {
      id: "tab.selectByIndex",
      enabled: () => tabsOfSpace(wb().tabs, currentSpace(wb().tabs)).length > 0,
      run: (e) => setTabs((s) => selectByIndex(s, Number(e?.key) - 1, currentSpace(s))),
    },
    { id: "pane.splitRight", run: () => splitPane("row") },
    { id: "pane.splitDown", run: () => splitPane("col") },
    { id: "pane.focusNext", run: () => setTabs((s) => focusPane(s, 1)) },
    { id: "pane.focusPrev", run: () => setTabs((s) => focusPane(s, -1)) },
    { id: "pane.swapLeft", enabled: terminalWithPanes, run: () => swapPane("left") },
    { id: "pane.swapRight", enabled: terminalWithPanes, run: () => swapPane("right") },
    { id: "pane.swapUp", enabled: terminalWithPanes, run: () => swapPane("up") },
    { id: "pane.swapDown", enabled: terminalWithPanes, run: () => swapPane("down") },
    { id: "pane.source", run: () => chooseSidebarView("source-control") },
    // The active editor's own find, else the title-bar search box.
    { id: "search.focus", run: () => (activeEditor() ? activeEditor()?.openSearch() : useWorkbench.setState({ searchOpen: true })) },
    { id: "settings.open", run: () => openSettings() },
    { id: "sidebar.toggle", run: () => toggleSidebar() },
    { id: "explorer.focus", run: () => toggleExplorerFocus() },
    { id: "view.zoomIn", run: () => zoomStep(1) },
    { id: "view.zoomOut", run: () => zoomStep(-1) },
    { id: "view.zoomReset", run: () => zoomStep(0) },
    { id: "view.zenMode", run: () => toggleZen() },
  ];
}

export const registerWorkbenchCommands = () => registerCommands(workbenchCommands());
