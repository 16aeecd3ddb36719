// Test-only hook, compiled only into test builds: lets benchmarks seed sessions and set the active
// chat's messages without a model, and end-to-end tests run the key operations.
import type { UIMessage } from "ai";

import { getOrCreateChat } from "./chat/live";
import { deleteProviderKey, saveProviderKey } from "./providers/keys";
import { writeMessages } from "./chat/sessions";
import { newSession, switchSession, useChatStore } from "./chat/store";

const api = {
  activeId: () => useChatStore.getState().activeSessionId,
  setMessages(messages: UIMessage[]): void {
    const id = useChatStore.getState().activeSessionId;
    if (id) getOrCreateChat(id).messages = messages;
  },
  // A stored session holding these messages; the active session stays as it was.
  async seedSession(messages: UIMessage[]): Promise<string> {
    const previous = useChatStore.getState().activeSessionId;
    const id = newSession();
    await writeMessages(id, messages);
    if (previous) await switchSession(previous);
    return id;
  },
  switchSession,
  // The key operations as the settings window runs them.
  saveKey: saveProviderKey,
  deleteKey: (provider: Parameters<typeof deleteProviderKey>[0]) => deleteProviderKey(provider),
};

const w = window as unknown as { __VORN_TEST__?: Record<string, unknown> };
w.__VORN_TEST__ = { ...(w.__VORN_TEST__ ?? {}), assistant: api };
