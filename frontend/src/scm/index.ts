// Source control: the side bar's panel, the history tab and the diff tabs, and the repository state
// that feeds the explorer's colouring and the side-bar badge.
import { primaryModifier } from "../frame/platform";
import { registerCommands } from "../workbench/commands";
import { useWorkbench } from "../workbench/store";
import { registerSidebarPanel, registerTabView } from "../workbench/views";
import { DiffTab } from "./DiffTab";
import { HistoryTab } from "./HistoryTab";
import { generateMessage } from "./message";
import { ScmPanel } from "./Panel";
import { commit, followWorkbench, refreshFromPanel } from "./state";
import "./scm.css";

export { openHistory, refresh as refreshSourceControl, runRemote } from "./state";

export function installScm(): () => void {
  const offs = [
    registerSidebarPanel("source-control", ScmPanel),
    registerTabView("git-history", { View: HistoryTab }),
    registerTabView("git-diff", { View: DiffTab }),
    registerTabView("git-commit-file", { View: DiffTab }),
    followWorkbench((fn) => useWorkbench.subscribe(fn)),
    // The panel's own keys, which win over the workbench's inside the commit box and the list.
    registerCommands([
      { id: "scm.commit", title: "Commit", keys: [{ key: "Enter", [primaryModifier]: true }], when: "panel:scm.commit", run: () => void commit() },
      { id: "scm.generateMessage", title: "Generate commit message", keys: [{ key: "g", [primaryModifier]: true }], when: "panel:scm.commit", run: () => void generateMessage() },
      { id: "scm.refresh", title: "Refresh source control", keys: [{ key: "r", [primaryModifier]: true }], when: "panel:scm.changes", run: () => void refreshFromPanel() },
    ]),
  ];
  return () => offs.forEach((off) => off());
}
