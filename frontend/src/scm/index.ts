// Source control: the side bar's panel, the history tab and the diff tabs, and the repository state
// that feeds the explorer's colouring and the side-bar badge.
import { listen } from "../frame/bridge";
import { registerCommands } from "../workbench/commands";
import { useWorkbench } from "../workbench/store";
import { registerSidebarPanel, registerTabView } from "../workbench/views";
import { DiffTab } from "./DiffTab";
import { HistoryTab } from "./HistoryTab";
import { ScmPanel } from "./Panel";
import { filesChanged, followWorkbench, openHistory } from "./state";
import "./scm.css";

export { openHistory, refresh as refreshSourceControl, runRemote } from "./state";

export function installScm(): () => void {
  const offs = [
    registerSidebarPanel("source-control", ScmPanel),
    registerTabView("git-history", { View: HistoryTab }),
    registerTabView("git-diff", { View: DiffTab }),
    registerTabView("git-commit-file", { View: DiffTab }),
    followWorkbench((fn) => useWorkbench.subscribe(fn)),
    registerCommands([{ id: "git.graph", title: "Open git graph", run: () => void openHistory() }]),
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
