// Wires the agent centre into the window: the back end's agent signals, the assistant's status,
// the window's focus, the bell in the title bar and the jump to the agent that waits.
import { createElement } from "react";

import { listen } from "../../frame/bridge";
import { isMac } from "../../frame/platform";
import { currentWindow } from "../../frame/shell";
import { leafOfSession } from "../../terminal";
import { registerCommands, withShortcuts } from "../../workbench/commands";
import { leaves } from "../../workbench/paneTree";
import { useWorkbench } from "../../workbench/store";
import { isTerminal } from "../../workbench/tabs";
import { registerTitleItem } from "../../workbench/views";
import { AgentCentreButton } from "./Centre";
import { AgentIcon } from "./icons";
import { assistantShortcuts } from "../shortcuts";
import { handleManagedSignal } from "../subagents";
import { watchLocalAgent } from "./local";
import { focusPane, handleAgentSignal, setWindowFocused, type AgentSignal } from "./rules";
import { attentionTarget, keepOnly } from "./store";
import "./agents.css";

const icon = (agent: string) => createElement(AgentIcon, { agent, size: 16 });

let installed = false;

export function installAgentCentre(): void {
  if (installed) return;
  installed = true;
  registerTitleItem("end", { id: "agent-centre", order: 10, View: AgentCentreButton });
  registerCommands(
    withShortcuts(assistantShortcuts(isMac), {
      "agent.focusAttention": {
        run: () => {
          const t = attentionTarget();
          if (t) focusPane(t.tabId, t.leafId);
        },
      },
    }),
  );
  listen<AgentSignal>("vorn:agent-signal", (e) => {
    handleAgentSignal(e.payload, leafOfSession, icon);
    // A managed agent's finished turn is reviewed, its exit ends its record.
    const leafId = leafOfSession(e.payload.id);
    if (leafId !== null) handleManagedSignal(leafId, e.payload.kind);
  }).catch((err) =>
    console.error("[vorn] agent centre not listening:", err),
  );
  watchLocalAgent(icon("vorn"));
  currentWindow.onFocusChanged(setWindowFocused).catch(() => {});
  let tabs = useWorkbench.getState().tabs.tabs;
  useWorkbench.subscribe((s) => {
    if (s.tabs.tabs !== tabs) {
      tabs = s.tabs.tabs;
      keepOnly(new Set(tabs.flatMap((t) => (isTerminal(t) ? leaves(t.paneTree).map((l) => l.id) : []))));
    }
  });
}
