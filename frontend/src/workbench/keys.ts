// The workbench's handlers for the shortcut actions, and the rules that disable them.
import { openSettingsWindow } from "../frame/calls";
import { stepSpace } from "../spaces/actions";
import { tabsOfSpace, activeTab, currentSpace, isTerminal, selectByIndex, focusPane } from "./tabs";
import { leaves } from "./panes";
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
import { useMounts } from "./mounts";
import { terminalHost } from "./terminal-host";
import { setTabs, useWorkbench, wb } from "./store";
import type { ShortcutHandler } from "../shortcuts/shortcuts";

const inTerminal = () => !!document.activeElement?.closest("[data-terminal-leaf]");

const openSettings = (tab?: string) => void openSettingsWindow(tab).catch((e) => console.error("[vorn] settings window:", e));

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

export function workbenchHandlers(): Record<string, ShortcutHandler> {
  const h: Record<string, ShortcutHandler> = {
    "tab.new": () => openTerminal("plain"),
    "tab.newBlock": () => openTerminal("blocks"),
    "tab.newPrivate": () => openTerminal("private"),
    "tab.newPreview": () => newPreview(""),
    "tab.newEditor": () => useWorkbench.setState({ newFileOpen: true }),
    "tab.close": () => closeActive(),
    "tab.next": () => switcherStep(1),
    "tab.prev": () => switcherStep(-1),
    "tab.selectByIndex": (e) => setTabs((s) => selectByIndex(s, Number(e.key) - 1, currentSpace(s))),
    "space.next": () => stepSpace(1),
    "space.prev": () => stepSpace(-1),
    "space.overview": () => useWorkbench.setState({ spacesOpen: true }),
    "pane.splitRight": () => splitPane("row"),
    "pane.splitDown": () => splitPane("col"),
    "pane.focusNext": () => setTabs((s) => focusPane(s, 1)),
    "pane.focusPrev": () => setTabs((s) => focusPane(s, -1)),
    "pane.swapLeft": () => swapPane("left"),
    "pane.swapRight": () => swapPane("right"),
    "pane.swapUp": () => swapPane("up"),
    "pane.swapDown": () => swapPane("down"),
    "pane.source": () => chooseSidebarView("source-control"),
    "terminal.toggleInput": () => window.dispatchEvent(new Event("vorn:toggle-block-input")),
    "search.focus": () => useWorkbench.setState({ searchOpen: true }),
    // No AI provider is configured in this window: these open the settings on "models".
    "ai.toggle": () => openSettings("models"),
    "ai.toggleMini": () => openSettings("models"),
    "ai.askSelection": () => openSettings("models"),
    "settings.open": () => openSettings(),
    "sidebar.toggle": () => toggleSidebar(),
    "explorer.focus": () => toggleExplorerFocus(),
    "view.zoomIn": () => zoomStep(1),
    "view.zoomOut": () => zoomStep(-1),
    "view.zoomReset": () => zoomStep(0),
    "view.zenMode": () => toggleZen(),
  };
  if (terminalHost()?.clearFocused) h["terminal.clear"] = () => terminalHost()?.clearFocused?.();
  if (useMounts.getState().palette) {
    h["commandPalette.open"] = () => useWorkbench.setState({ palette: "commands" });
    h["commandPalette.content"] = () => useWorkbench.setState({ palette: "content" });
  }
  return h;
}

export function isShortcutDisabled(id: string, e: KeyboardEvent): boolean {
  const s = wb().tabs;
  const tab = activeTab(s);
  switch (id) {
    case "pane.swapLeft":
    case "pane.swapRight":
    case "pane.swapUp":
    case "pane.swapDown":
      return !isTerminal(tab) || leaves(tab.paneTree).length < 2;
    case "terminal.clear":
      return !inTerminal();
    case "terminal.toggleInput":
    case "blocks.prev":
    case "blocks.next":
      return !(isTerminal(tab) && tab.blocks);
    case "ai.askSelection":
      return inTerminal() && !(window.getSelection()?.toString() ?? "");
    case "sidebar.toggle":
      return inTerminal() && !e.shiftKey;
    case "editor.undo":
    case "editor.redo":
    case "editor.aiComplete":
    case "editor.codeComplete":
      return tab?.kind !== "editor";
    case "tab.selectByIndex":
      return tabsOfSpace(s, currentSpace(s)).length === 0;
    default:
      return false;
  }
}
