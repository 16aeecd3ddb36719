// The live chat objects: one per session, at most eight kept, least recently used evicted first
// (never the one just used or the active session's). Each runs its turns through the loop with the
// window's state read when the turn starts.
import { Chat } from "@ai-sdk/react";
import { lastAssistantMessageIsCompleteWithApprovalResponses, type UIMessage } from "ai";

import { prefs } from "../../prefs/state";
import { useAiKeys } from "../providers/keys";
import { forgetElidedReads, liveContext, toolContextFor, toolsFor, forgetToolContext } from "../loop/context";
import { projectMemory } from "../loop/memory";
import { envBlock, withEnvBlock } from "../loop/prompt";
import { activeAgent } from "../personas/store";
import { AgentTransport, type TurnInputs } from "../loop/run";
import { modelSettings } from "./selected";
import { addUsage, flushPendingSave, patchAgentMeta, persistMessages, setLiveChats, takeLoadedMessages, useChatStore } from "./store";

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
  return {
    keys: keys.apiKeys,
    modelId: st.selectedModelId,
    settings: modelSettings(),
    customInstructions: p.customInstructions,
    agentPersona: activeAgent(),
    projectMemory: memory,
    planMode: st.planMode,
    tools: toolsFor(toolContextFor(sessionId)),
    uiMessages: withEnvBlock(messages, block),
    onStep: mine((step: string | null) => patchAgentMeta({ step })),
    onUsage: mine(addUsage),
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
  // Every session's messages are kept, streaming in the background or not.
  chat["~registerMessagesCallback"](() => persistMessages(id, chat.messages), 100);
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

setLiveChats({ has: (id) => chats.has(id), drop });

export function dropAllChatsForTests(): void {
  for (const id of [...chats.keys()]) drop(id);
}
