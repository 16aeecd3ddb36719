// The built-in assistant in the agent centre: its status from the chat's agent meta, and the
// notifications its runs raise.
import type { ReactNode } from "react";

import { openPanel, useChatStore, type AgentStatus } from "../chat/store";
import { isWindowFocused, notifyAgent } from "./rules";
import { setLocalAgent, type SessionStatus } from "./store";

const LOCAL = "vorn";

function shownStatus(s: AgentStatus): SessionStatus | null {
  if (s === "awaiting-approval") return "waiting";
  if (s === "thinking" || s === "streaming") return "working";
  return null;
}

const busy = (s: AgentStatus) => s === "thinking" || s === "streaming" || s === "awaiting-approval";

// Follows the agent meta's status from now on; answers the undo.
export function watchLocalAgent(icon?: ReactNode): () => void {
  let prev = useChatStore.getState().agentMeta.status;
  let session = useChatStore.getState().activeSessionId;
  const show = (s: AgentStatus) => {
    const st = shownStatus(s);
    setLocalAgent(st ? { agent: "Vorn", status: st } : null);
  };
  show(prev);
  return useChatStore.subscribe((chat) => {
    const { status, error } = chat.agentMeta;
    // Another session in front starts from idle: nothing of the earlier one has ended.
    const switched = chat.activeSessionId !== session;
    session = chat.activeSessionId;
    if (status === prev) return;
    const was = prev;
    prev = status;
    show(status);
    if (switched) return;
    let note: { kind: "attention" | "error" | "finished"; title: string; body: string } | null = null;
    if (status === "awaiting-approval") note = { kind: "attention", title: "Vorn needs your approval", body: "Approve a tool to continue" };
    else if (status === "error") note = { kind: "error", title: "Vorn run failed", body: error ?? "" };
    else if (status === "idle" && busy(was)) note = { kind: "finished", title: "Vorn finished", body: "Your task is ready" };
    if (!note) return;
    notifyAgent({
      source: "local",
      agent: LOCAL,
      ...note,
      windowFocused: isWindowFocused(),
      targetVisible: chat.panelOpen || chat.mini.open,
      toastAllowed: true,
      icon,
      activate: openPanel,
    });
  });
}
