// Source control: the side bar's panel, the history tab and the diff tabs, and the repository state
// that feeds the explorer's colouring and the side-bar badge.
import { listen } from "../frame/bridge";
import { primaryModifier } from "../frame/platform";
import { registerCommands } from "../workbench/commands";
import { useWorkbench } from "../workbench/store";
import { registerSidebarPanel, registerTabView } from "../workbench/views";
import { DiffTab } from "./DiffTab";
import { HistoryTab } from "./HistoryTab";
import { generateMessage } from "./message";
import { ScmPanel } from "./Panel";
import { commit, filesChanged, followWorkbench, openHistory, refreshFromPanel } from "./state";
import "./scm.css";

export { openHistory, refresh as refreshSourceControl, runRemote } from "./state";

export function installScm(): () => void {
  const offs = [
    registerSidebarPanel("source-control", ScmPanel),
    registerTabView("git-history", { View: HistoryTab }),
    registerTabView("git-diff", { View: DiffTab }),
    registerTabView("git-commit-file", { View: DiffTab }),
    followWorkbench((fn) => useWorkbench.subscribe(fn)),
    registerCommands([
      { id: "git.graph", title: "Open git graph", run: () => void openHistory() },
      // The panel's own keys, which win over the workbench's inside the commit box and the list.
      { id: "scm.commit", title: "Commit", keys: [{ key: "Enter", [primaryModifier]: true }], when: "panel:scm.commit", run: () => void commit() },
      { id: "scm.generateMessage", title: "Generate commit message", keys: [{ key: "g", [primaryModifier]: true }], when: "panel:scm.commit", run: () => void generateMessage() },
      { id: "scm.refresh", title: "Refresh source control", keys: [{ key: "r", [primaryModifier]: true }], when: "panel:scm.changes", run: () => void refreshFromPanel() },
    ]),
  ];
  const unlisten = [
    listen<{ path: string }>("fs:file-written", (e) => filesChanged([e.payload.path])),
    listen<{ paths: string[] }>("fs:changed", (e) => filesChanged(e.payload.paths ?? [])),
  ];
  return () => {
    offs.forEach((off) => off());
    for (const u of unlisten) u.then((off) => off(), () => {});
  };
}
