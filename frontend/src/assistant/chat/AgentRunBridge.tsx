// Follows the active session's chat: the agent status and pending approvals in the store, and the
// floating window opened when a tool waits for approval.
import { useChat } from "@ai-sdk/react";
import type { UIMessage } from "ai";
import { useEffect, useMemo, useRef } from "react";

import { getOrCreateChat } from "./live";
import { flushPendingSave, openMini, patchAgentMeta, useChatStore, type AgentStatus } from "./store";

// The status of the chat's last turn: approvals of an earlier turn no longer wait for anything.
export function agentStatus(messages: readonly UIMessage[], chatStatus: string): { status: AgentStatus; approvalsPending: number } {
  const last = messages.at(-1);
  let pending = 0;
  if (last?.role === "assistant") for (const p of last.parts) if ((p as { state?: string }).state === "approval-requested") pending++;
  if (pending > 0) return { status: "awaiting-approval", approvalsPending: pending };
  const status: AgentStatus = chatStatus === "submitted" ? "thinking" : chatStatus === "streaming" ? "streaming" : chatStatus === "error" ? "error" : "idle";
  return { status, approvalsPending: 0 };
}

export function AgentRunBridge() {
  const id = useChatStore((s) => s.activeSessionId);
  return id ? <Bridge key={id} sessionId={id} /> : null;
}

function Bridge({ sessionId }: { sessionId: string }) {
  const chat = useMemo(() => getOrCreateChat(sessionId), [sessionId]);
  // Status changes come at once; message updates (for pending approvals) at most every 100 ms.
  const { messages, status, error } = useChat({ chat, experimental_throttle: 100 });
  const computed = agentStatus(messages, status);
  const shownPending = useRef(0);

  useEffect(() => {
    const m = useChatStore.getState().agentMeta;
    const patch: Parameters<typeof patchAgentMeta>[0] = { status: computed.status, approvalsPending: computed.approvalsPending };
    if (computed.status === "idle" || computed.status === "error") patch.step = null;
    if (computed.status === "idle") patch.error = null;
    if (computed.status === "error" && error) patch.error = error.message;
    if (m.status !== patch.status || m.approvalsPending !== patch.approvalsPending || ("step" in patch && m.step !== null) || ("error" in patch && m.error !== patch.error)) patchAgentMeta(patch);
    // The window opens for a new request, not again for one the person has already seen.
    if (computed.approvalsPending > shownPending.current && !useChatStore.getState().mini.open) openMini();
    shownPending.current = computed.approvalsPending;
    if (status !== "submitted" && status !== "streaming") flushPendingSave(sessionId);
  }, [computed.status, computed.approvalsPending, status, error, sessionId]);

  useEffect(() => () => flushPendingSave(sessionId), [sessionId]);

  return null;
}
