// The terminal view in the main window: its pane goes into the workbench's leaves, the window's
// preferences reach every renderer, and its confirmations use the workbench's toasts.
import { usePrefs } from "../prefs/state";
import { toast } from "../ui/toasts";
import { registerTerminalHost } from "../workbench/terminal-host";
import { agentPhaseStore } from "./agent";
import { setTerminalHost } from "./hostHooks";
import { setTerminalPrefs } from "./prefs";
import { TerminalPane } from "./TerminalPane";
import { loadTerminalFonts } from "./theme";
import { clearFocusedTerminal, disposeLeaf, focusLeaf, leafHasForegroundProcess, leafShell, tabAgentSummaryOf, typeAtPrompt, writeToLeaf } from "./api";

export function installTerminalView(): void {
  // The first pane waits for the terminal font: its files load while the workbench renders.
  void loadTerminalFonts();
  setTerminalPrefs(usePrefs.getState());
  usePrefs.subscribe((p) => setTerminalPrefs(p));
  setTerminalHost({ toast: (text) => toast(text) });
  registerTerminalHost({
    Pane: TerminalPane,
    writeToLeaf,
    typeAtPrompt,
    isLeafBusy: leafHasForegroundProcess,
    disposeLeaf,
    clearFocused: clearFocusedTerminal,
    focusLeaf,
    leafShell,
    agentSummary: (leafIds) => tabAgentSummaryOf(leafIds),
    subscribeAgentSummary: (fn) => agentPhaseStore.subscribe(fn),
  });
}
