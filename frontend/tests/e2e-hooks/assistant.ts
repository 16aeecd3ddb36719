// The assistant hook: lets benchmarks seed sessions and set the active chat's messages without a
// model, and end-to-end tests run the key operations, the tools against the real back end and the
// plan queue.
import type { UIMessage } from "ai";

import { getOrCreateChat } from "../../src/assistant/chat/live";
import { deleteProviderKey, saveProviderKey } from "../../src/assistant/providers/keys";
import { writeMessages } from "../../src/assistant/chat/sessions";
import { sessionId } from "../../src/assistant/chat/ids";
import { switchSession, useChatStore } from "../../src/assistant/chat/store";
import { grep, readFile } from "../../src/frame/calls";
import { closeAiDiff, openAiDiff, type AiDiffOpen } from "../../src/workbench/tabs";
import { ids, setTabs } from "../../src/workbench/store";
import { toolContextFor, type ToolContext } from "../../src/assistant/loop/context";
import { applyAll, usePlan } from "../../src/assistant/review/plan";
import { assistantTools } from "../../src/assistant/tools";

type Exec = (input: unknown, o: { toolCallId: string; messages: [] }) => Promise<unknown>;
let calls = 0;

type Where = { cwd: string | null; root?: string | null; session?: string };

// A tool as the loop holds it, in a chat session of the hook's own, against a given cwd: the set is
// made once and then called, as a chat makes it once for all its turns.
function prepareTool(name: string, o: Where): (input: unknown) => Promise<unknown> {
  const ctx: ToolContext = { ...toolContextFor(o.session ?? "hook"), getCwd: () => o.cwd, getWorkspaceRoot: () => o.root ?? o.cwd, getSpaceRoots: () => [o.root ?? o.cwd].filter((r): r is string => !!r) };
  const t = assistantTools(ctx)[name] as unknown as { execute: Exec } | undefined;
  if (!t) throw new Error(`no tool ${name}`);
  return (input) => t.execute(input, { toolCallId: `hook-${++calls}`, messages: [] });
}

async function runTool(name: string, input: unknown, o: Where): Promise<unknown> {
  return prepareTool(name, o)(input);
}

export const assistantHook = {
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
  prepareTool,
  runTool,
  // Several calls at once, as the tool calls of one step run.
  runTools: (list: { name: string; input: unknown; cwd: string | null }[]) => Promise.all(list.map((c) => runTool(c.name, c.input, c))),
  setPlanMode: (planMode: boolean) => useChatStore.setState({ planMode }),
  planQueue: () => usePlan.getState().queue,
  applyPlan: applyAll,
  // The back-end commands the tools wrap, called the same way, for the benchmarks.
  backend: { readFile, grep },
  openDiffTab: (o: AiDiffOpen) => setTabs((s) => openAiDiff(s, ids, o)),
  closeDiffTab: (approvalId: string) => setTabs((s) => closeAiDiff(s, approvalId, "rejected")),
  // The key operations as the settings window runs them.
  saveKey: saveProviderKey,
  deleteKey: (provider: Parameters<typeof deleteProviderKey>[0]) => deleteProviderKey(provider),
};

