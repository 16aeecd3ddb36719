// The live chat objects: one per session, at most eight kept, least recently used evicted first
// (never the one just used or the active session's). Each runs its turns through the loop with the
// window's state read when the turn starts, and keeps its messages and AI diff tabs in step. Messages
// and approval answers reach a session's chat through here.
import { Chat } from "@ai-sdk/react";
import { lastAssistantMessageIsCompleteWithApprovalResponses, type UIMessage } from "ai";

import { clock } from "../../lib/clock";
import { prefs } from "../../prefs/state";
import { useAiKeys } from "../providers/keys";
import { forgetElidedReads, liveContext, toolContextFor, toolsFor, forgetToolContext } from "../loop/context";
import { projectMemory } from "../loop/memory";
import { envBlock, withEnvBlock } from "../loop/prompt";
import { activeAgent } from "../personas/store";
import { AgentTransport, type TurnInputs } from "../loop/run";
import type { Usage } from "../providers/catalog";
import { diffTabFollower, rejectSessionDiffs } from "../review/diffTabs";
import { settleForNewMessage, waitingApprovals } from "./approvals";
import { modelSettings } from "./selected";
import { addUsage, ensureLoaded, flushPendingSave, patchAgentMeta, persistMessages, setLiveChats, setSessionGone, takeLoadedMessages, useChatStore } from "./store";

export const MAX_LIVE_CHATS = 8;

const chats = new Map<string, Chat<UIMessage>>();

const isActive = (id: string) => useChatStore.getState().activeSessionId === id;

// The turn's inputs, read now: settings, keys, the live facts of the window and the tools.
export async function turnInputs(sessionId: string, messages: UIMessage[]): Promise<TurnInputs & { uiMessages: UIMessage[] }> {
  const p = prefs();
  const keys = useAiKeys.getState();
  const st = useChatStore.getState();
  const w = liveContext();
  const root = w.getWorkspaceRoot();
  const memory = await projectMemory(root);
  const block = envBlock({ workspaceRoot: root, cwd: w.getCwd(), activeFile: w.getActiveFile(), privateTerminal: w.isActiveTerminalPrivate() });
  // The agent meta follows the active session only.
  const mine = <A extends unknown[]>(f: (...a: A) => void) => (...a: A) => {
    if (isActive(sessionId)) f(...a);
  };
  const modelId = st.selectedModelId;
  return {
    keys: keys.apiKeys,
    modelId,
    settings: modelSettings(),
    customInstructions: p.customInstructions,
    agentPersona: activeAgent(),
    projectMemory: memory,
    planMode: st.planMode,
    tools: toolsFor(toolContextFor(sessionId)),
    uiMessages: withEnvBlock(messages, block),
    onStep: mine((step: string | null) => patchAgentMeta({ step })),
    onUsage: mine((u: Usage) => addUsage(u, modelId)),
    onElided: (ids) => forgetElidedReads(sessionId, ids),
    onCompact: mine(({ droppedCount }: { droppedCount: number }) => patchAgentMeta({ compactionNotice: { droppedCount, at: Date.now() } })),
    onFinishMeta: mine(({ hitStepCap }: { hitStepCap: boolean }) => patchAgentMeta({ hitStepCap })),
  };
}

function createChat(id: string): Chat<UIMessage> {
  const chat = new Chat<UIMessage>({
    id,
    messages: takeLoadedMessages(id) ?? [],
    transport: new AgentTransport((messages) => turnInputs(id, messages)),
    sendAutomaticallyWhen: lastAssistantMessageIsCompleteWithApprovalResponses,
    onError: (e) => {
      if (isActive(id)) patchAgentMeta({ status: "error", error: e.message });
    },
  });
  // Each session's AI diff tabs follow its own chat, in front or not.
  const diffs = diffTabFollower({ sessionId: id, getCwd: () => liveContext().getCwd(), planMode: () => useChatStore.getState().planMode });
  // Every session's messages are kept, streaming in the background or not.
  chat["~registerMessagesCallback"](() => {
    persistMessages(id, chat.messages);
    void diffs.follow(chat.messages);
  }, 100);
  void diffs.follow(chat.messages);
  chat["~registerStatusCallback"](() => {
    if (chat.status !== "submitted" && chat.status !== "streaming") flushPendingSave(id);
  });
  return chat;
}

function evict(justUsed: string): void {
  while (chats.size > MAX_LIVE_CHATS) {
    const oldest = chats.keys().next().value as string;
    if (oldest === justUsed || isActive(oldest)) return;
    drop(oldest);
  }
}

export function getOrCreateChat(id: string): Chat<UIMessage> {
  let c = chats.get(id);
  if (c) chats.delete(id);
  else c = createChat(id);
  chats.set(id, c);
  evict(id);
  return c;
}

export const activeChat = (): Chat<UIMessage> | undefined => {
  const id = useChatStore.getState().activeSessionId;
  return id ? chats.get(id) : undefined;
};

export const liveChatIds = () => [...chats.keys()];

function drop(id: string): void {
  const c = chats.get(id);
  if (!c) return;
  flushPendingSave(id);
  void c.stop();
  chats.delete(id);
  forgetToolContext(id);
}

const busy = (c: Chat<UIMessage>) => c.status === "submitted" || c.status === "streaming";

type Outgoing = Parameters<Chat<UIMessage>["sendMessage"]>[0];

// Sends a user message to a session's chat. One that is still answering gets it once the turn (and
// any step it starts on its own) has ended. Requests its last turn still waits on are denied first
// (the person moved on), or with `whenAnswered` (a message nobody typed) waited for; an approved call
// of that turn not run yet is run (its turn goes on) before the message goes.
export function sendToSession(sessionId: string, message: Outgoing, o: { whenAnswered?: boolean } = {}): void {
  const chat = getOrCreateChat(sessionId);
  let offs: (() => void)[] = [];
  let continued = false;
  const wait = () => {
    // The chat is still winding its turn up when it reports ready.
    const again = () => {
      if (!busy(chat)) clock.after(0, () => offs.length > 0 && trySend());
    };
    offs = [chat["~registerStatusCallback"](again), chat["~registerMessagesCallback"](again)];
  };
  const trySend = () => {
    if (busy(chat)) return;
    for (const off of offs) off();
    offs = [];
    if (o.whenAnswered && waitingApprovals(chat.messages).length > 0) return wait();
    // A turn that was to run the approved calls and failed leaves them reported as not run.
    const s = settleForNewMessage(chat.messages, continued);
    if (s.messages !== chat.messages) chat.messages = s.messages;
    if (s.approvedLeft) {
      continued = true;
      wait();
      void chat.sendMessage();
      return;
    }
    void chat.sendMessage(message);
  };
  if (busy(chat)) wait();
  else trySend();
}

// An answer to a request of the session's last turn; one of an earlier turn, or of a session gone,
// changes nothing.
async function respond(sessionId: string, approvalId: string, approved: boolean): Promise<void> {
  if (!useChatStore.getState().sessions.some((s) => s.id === sessionId)) return;
  await ensureLoaded(sessionId);
  const chat = getOrCreateChat(sessionId);
  if (!waitingApprovals(chat.messages).includes(approvalId)) return;
  await chat.addToolApprovalResponse({ id: approvalId, approved });
}

setLiveChats({ has: (id) => chats.has(id), drop, respond });
setSessionGone(rejectSessionDiffs);

export function dropAllChatsForTests(): void {
  for (const id of [...chats.keys()]) drop(id);
}
