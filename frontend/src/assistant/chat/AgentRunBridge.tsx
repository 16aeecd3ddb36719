// Follows the active session's chat: the agent status and pending approvals in the store, the
// approval responder, the floating window opened when a tool waits for approval, the AI diff tabs
// of pending file changes.
import { useChat } from "@ai-sdk/react";
import type { UIMessage } from "ai";
import { useEffect, useMemo } from "react";

import { liveContext } from "../loop/context";
import { diffTabFollower } from "../review/diffTabs";
import { getOrCreateChat } from "./live";
import { flushPendingSave, openMini, patchAgentMeta, setApprovalResponder, useChatStore, type AgentStatus } from "./store";

export function agentStatus(messages: readonly UIMessage[], chatStatus: string): { status: AgentStatus; approvalsPending: number } {
  let pending = 0;
  for (const m of messages) {
    if (m.role !== "assistant") continue;
    for (const p of m.parts) if ((p as { state?: string }).state === "approval-requested") pending++;
  }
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
  const { messages, status, error, addToolApprovalResponse } = useChat({ chat, experimental_throttle: 100 });
  const computed = agentStatus(messages, status);
  const diffs = useMemo(() => diffTabFollower({ getCwd: () => liveContext().getCwd(), planMode: () => useChatStore.getState().planMode }), []);
  useEffect(() => void diffs.follow(messages), [diffs, messages]);

  useEffect(() => {
    const m = useChatStore.getState().agentMeta;
    const patch: Parameters<typeof patchAgentMeta>[0] = { status: computed.status, approvalsPending: computed.approvalsPending };
    if (computed.status === "idle" || computed.status === "error") patch.step = null;
    if (computed.status === "idle") patch.error = null;
    if (computed.status === "error" && error) patch.error = error.message;
    if (m.status !== patch.status || m.approvalsPending !== patch.approvalsPending || ("step" in patch && m.step !== null) || ("error" in patch && m.error !== patch.error)) patchAgentMeta(patch);
    if (computed.approvalsPending > 0 && !useChatStore.getState().mini.open) openMini();
    if (status !== "submitted" && status !== "streaming") flushPendingSave(sessionId);
  }, [computed.status, computed.approvalsPending, status, error, sessionId]);

  useEffect(() => {
    const respond = (approvalId: string, approved: boolean) => void addToolApprovalResponse({ id: approvalId, approved });
    setApprovalResponder(respond);
    return () => {
      setApprovalResponder(null);
      flushPendingSave(sessionId);
    };
  }, [addToolApprovalResponse, sessionId]);

  return null;
}
