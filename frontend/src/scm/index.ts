// Source control: the side bar's panel, the history tab and the diff tabs, and the repository state
// that feeds the explorer's colouring and the side-bar badge.
import { useWorkbench } from "../workbench/store";
import { registerSidebarPanel, registerTabView } from "../workbench/views";
import { DiffTab } from "./DiffTab";
import { HistoryTab } from "./HistoryTab";
import { ScmPanel } from "./Panel";
import { followWorkbench } from "./state";
import "./scm.css";

export { openHistory, refresh as refreshSourceControl, runRemote } from "./state";

export function installScm(): () => void {
  const offs = [
    registerSidebarPanel("source-control", ScmPanel),
    registerTabView("git-history", { View: HistoryTab }),
    registerTabView("git-diff", { View: DiffTab }),
    registerTabView("git-commit-file", { View: DiffTab }),
    followWorkbench((fn) => useWorkbench.subscribe(fn)),
  ];
  return () => offs.forEach((off) => off());
}
