// The explorer: the side bar's file tree, its search shortcut, and what other features feed it.
import { chooseSidebarView } from "../workbench/actions";
import { isMac } from "../frame/platform";
import { registerCommands, withShortcuts } from "../workbench/commands";
import { explorerRoot } from "../workbench/labels";
import { wb } from "../workbench/store";
import { registerSidebarPanel } from "../workbench/views";
import { Explorer, mountedExplorer } from "./Explorer";
import { explorerShortcuts } from "./shortcuts";

export { setRepoStatus, type ChangedFile, type RepoStatus } from "./git";
export { setAgentAttach, type AgentAttach } from "./agent";

const hasRoot = () => {
  const s = wb();
  return explorerRoot(s.tabs, s.launchCwd, s.home) !== null;
};

export function installExplorer(): void {
  registerSidebarPanel("explorer", Explorer);
  registerCommands(
    withShortcuts(explorerShortcuts(isMac), {
      "explorer.search": {
        title: "Search files by name",
        enabled: hasRoot,
        run: () => {
          const open = mountedExplorer();
          if (open?.searchFocused()) return open.closeSearch();
          const { sidebar } = wb();
          if (sidebar.collapsed || sidebar.view !== "explorer") chooseSidebarView("explorer");
          requestAnimationFrame(() => mountedExplorer()?.openSearch());
        },
      },
    }),
  );
}
