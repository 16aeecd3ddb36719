// What the palette reads of the workbench and what its rows do there.
import { grepInteractive, historyList, openSettingsWindow, type LineHit } from "../frame/calls";
import { displayPath } from "../frame/platform";
import { openNewSpaceDialog, switchSpace, useSpaces } from "../spaces";
import { focusLeaf, pasteToLeaf } from "../terminal";
import { toast } from "../ui/toasts";
import { runCommand } from "../workbench/commands";
import { openPathAtLine } from "../workbench/editors";
import { explorerRoot } from "../workbench/labels";
import { leaves } from "../workbench/paneTree";
import { activeTab, currentSpace, isTerminal, type TabsState } from "../workbench/tabs";
import { wb } from "../workbench/store";
import type { CommandFacts } from "./commands";
import { dedupe } from "./search";

export function commandFacts(tabs: TabsState, home: string | null, launchCwd: string | null, spaces: { id: string; name: string }[]): CommandFacts {
  const tab = activeTab(tabs);
  return {
    spaces: spaces.map((s) => ({ id: s.id, name: s.name })),
    currentSpace: useSpaces.getState().activeId ?? currentSpace(tabs),
    explorerRoot: explorerRoot(tabs, launchCwd, home),
    home,
    tabCount: tabs.tabs.length,
    active: tab ? { kind: tab.kind, panes: isTerminal(tab) ? leaves(tab.paneTree).length : 1 } : null,
  };
}

const SWITCH = "spaces.switch.";

// Runs a palette command by id.
export function runPaletteCommand(id: string): void {
  if (id.startsWith(SWITCH)) return switchSpace(id.slice(SWITCH.length));
  switch (id) {
    case "spaces.new":
      openNewSpaceDialog();
      return;
    case "spaces.overview":
      runCommand("space.overview");
      return;
    case "shortcuts.open":
      openSettingsWindow("shortcuts").catch((e) => toast(String(e), "error", "settings-window"));
      return;
    case "git.source":
      runCommand("pane.source");
      return;
    default:
      runCommand(id);
  }
}

export const searchContent = (term: string, root: string): Promise<LineHit[]> => grepInteractive(term, root, 80).then((r) => r.hits);

// The history client answers an empty list when the call fails.
export const searchHistory = (term: string): Promise<string[]> => historyList(term, 60).then(dedupe, () => []);

export const activeTerminalLeaf = (tabs: TabsState = wb().tabs): number | null => {
  const tab = activeTab(tabs);
  return isTerminal(tab) ? tab.activeLeafId : null;
};

export const openHit = (hit: LineHit) => openPathAtLine(displayPath(hit.path), hit.line);

// Types the command at the prompt without Enter and gives the terminal the keyboard.
export function typeIntoTerminal(command: string): void {
  const leaf = activeTerminalLeaf();
  if (leaf === null) return;
  pasteToLeaf(leaf, command);
  focusLeaf(leaf);
}
