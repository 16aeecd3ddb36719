// The icon of a tab: what its kind's view gives, else the workbench's icon for the kind; terminal
// tabs show the coding-agent state of their panes, following the signals as they come.
import { useCallback, useSyncExternalStore } from "react";

import { fileIconUrl, fileIcons } from "../ui/fileIcons";
import { TabIcon, type TabIconSpec } from "../ui/TabIcon";
import { leaves } from "./paneTree";
import type { Tab } from "./tabs";
import { useTerminalHost } from "./terminal-host";
import { useViews } from "./views";

function kindIcon(t: Tab): TabIconSpec {
  switch (t.kind) {
    case "terminal":
      return { glyph: t.private ? "shield" : t.blocks ? "blocks" : "terminal" };
    case "editor":
    case "markdown": {
      const name = t.overrideLanguage ? `dummy.${t.overrideLanguage}` : (t.path.split("/").pop() ?? "");
      const url = fileIconUrl(fileIcons(), name);
      return url ? { image: url } : { glyph: "files" };
    }
    case "preview":
      return { glyph: "globe" };
    case "git-history":
      return { glyph: "history" };
    case "ai-diff":
      return { glyph: "sparkle" };
    default:
      return { glyph: "diff" };
  }
}

const noSubscription = () => () => {};

export function TabIconOf({ tab }: { tab: Tab }) {
  const host = useTerminalHost((s) => s.host);
  const own = useViews((v) => v.tabKinds[tab.kind]?.icon);
  const agentTab = tab.kind === "terminal" && !tab.private;
  const subscribe = useCallback(
    (fn: () => void) => (agentTab && host?.subscribeAgentSummary ? host.subscribeAgentSummary(fn) : noSubscription()),
    [host, agentTab],
  );
  const agentState = useSyncExternalStore(subscribe, () =>
    agentTab ? (host?.agentSummary?.(leaves(tab.paneTree).map((l) => l.id))?.state ?? null) : null,
  );
  if (agentState) return <TabIcon spec={{ agent: agentState }} />;
  return <TabIcon spec={own?.(tab) ?? kindIcon(tab)} />;
}
