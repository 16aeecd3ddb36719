// The window's side of the coding agents: panes opened, typed into and read through the terminal
// view, and the reviews that wait for their chat.
import { agentEnableHooks } from "../../frame/calls";
import { clock } from "../../lib/clock";
import { leafBuffer, leafSessionId, leafTextForAi, waitForFirstCwd, writeToLeaf } from "../../terminal";
import { openAgentTab } from "../../workbench/actions";
import { leaves } from "../../workbench/paneTree";
import { useWorkbench, wb } from "../../workbench/store";
import { isTerminal } from "../../workbench/tabs";
import { liveContext, setWindowContext } from "../loop/context";
import { managedAgentsStore, removeManaged } from "./managed";
import { followPendingReviews } from "./review";
import { READY_LIMIT_MS, spawnAgent, type AgentHost } from "./spawn";

const paneExists = (leafId: number) => wb().tabs.tabs.some((t) => isTerminal(t) && leaves(t.paneTree).some((l) => l.id === leafId));

// Resolves once the pane's terminal session is open and its shell has reported its directory (or
// the pane is gone).
async function waitOpen(leafId: number): Promise<void> {
  const end = clock.now() + READY_LIMIT_MS;
  while (paneExists(leafId) && leafSessionId(leafId) === null && clock.now() < end) await new Promise<void>((r) => clock.after(50, r));
  await waitForFirstCwd(leafId);
}

export const windowAgentHost: AgentHost = {
  openTab: openAgentTab,
  waitOpen,
  write: writeToLeaf,
  lastLines: (leafId, n) => (paneExists(leafId) ? leafBuffer(leafId, n) : null),
  enableHooks: () => agentEnableHooks("claude"),
  getCwd: () => liveContext().getCwd(),
};

let installed = false;

// Adds the agent operations to the window's tool context (after the window's other facts).
export function installDelegation(): void {
  if (installed) return;
  installed = true;
  setWindowContext({
    ...liveContext(),
    spawnAgent: async (o) => {
      const r = spawnAgent(windowAgentHost, o);
      return r ? { tabId: r.tabId, leafId: r.leafId } : null;
    },
    readAgentOutput: (leafId) => leafTextForAi(leafId, 300),
    writeToAgent: writeToLeaf,
  });
  followPendingReviews();
  // A closed tab's agent never reports its exit to a pane: drop its record with the pane.
  useWorkbench.subscribe((s, prev) => {
    if (s.tabs.tabs === prev.tabs.tabs) return;
    for (const leafId of managedAgentsStore.getState().agents.keys()) if (!paneExists(leafId)) removeManaged(leafId);
  });
}
