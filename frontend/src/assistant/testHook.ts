// Test-only hook, compiled only into test builds: lets benchmarks seed sessions and set the active
// chat's messages without a model, and end-to-end tests run the key operations.
import type { UIMessage } from "ai";

import { getOrCreateChat } from "./chat/live";
import { deleteProviderKey, saveProviderKey } from "./providers/keys";
import { writeMessages } from "./chat/sessions";
import { sessionId } from "./chat/ids";
import { switchSession, useChatStore } from "./chat/store";

const api = {
  activeId: () => useChatStore.getState().activeSessionId,
  activeChat: () => {
    const id = useChatStore.getState().activeSessionId;
    return id ? getOrCreateChat(id) : null;
  },
  setMessages(messages: UIMessage[]): void {
    const id = useChatStore.getState().activeSessionId;
    if (id) getOrCreateChat(id).messages = messages;
  },
  // A stored session holding these messages, listed but not opened: no chat exists for it yet.
  async seedSession(messages: UIMessage[]): Promise<string> {
    const id = sessionId();
    await writeMessages(id, messages);
    const now = Date.now();
    useChatStore.setState((s) => ({ sessions: [...s.sessions, { id, title: "seeded", createdAt: now, updatedAt: now }] }));
    return id;
  },
  switchSession,
  // The key operations as the settings window runs them.
  saveKey: saveProviderKey,
  deleteKey: (provider: Parameters<typeof deleteProviderKey>[0]) => deleteProviderKey(provider),
};

const w = window as unknown as { __VORN_TEST__?: Record<string, unknown> };
w.__VORN_TEST__ = { ...(w.__VORN_TEST__ ?? {}), assistant: api };
