import type { LanguageModel, UIMessage } from "ai";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";

import { startFakeModel, type FakeModel } from "../../../tests/fake-model/server.mjs";
import { dropAllChatsForTests, getOrCreateChat } from "../../src/assistant/chat/live";
import { resetChatStoreForTests, respondToApproval, useChatStore } from "../../src/assistant/chat/store";
import { liveContext, setWindowContext, toolContextFor, type ToolContext } from "../../src/assistant/loop/context";
import { runAgentStream } from "../../src/assistant/loop/run";
import { buildConfiguredLanguageModel } from "../../src/assistant/providers/build";
import { noKeys } from "../../src/assistant/providers/keys";
import { MAX_ROUNDS, managedAgentsStore, managedByLeaf, registerManaged, resetManagedForTests } from "../../src/assistant/subagents/managed";
import { followPendingReviews, handleManagedSignal, reviewText } from "../../src/assistant/subagents/review";
import { SUBAGENT_STEP_CAP, runSubagent, subagentTool } from "../../src/assistant/subagents/run";
import { READY_LIMIT_MS, spawnAgent, type AgentHost } from "../../src/assistant/subagents/spawn";
import { delegationTools, readAgentOutput, sendToAgent, spawnCodingAgent } from "../../src/assistant/subagents/tools";
import { installDelegation } from "../../src/assistant/subagents/install";
import { approvalBody } from "../../src/assistant/subagents/visible";
import { tabLabel } from "../../src/workbench/labels";
import { setTabs, wb } from "../../src/workbench/store";
import { removeTab } from "../../src/workbench/tabs";
import { manualClock, setClock } from "../../src/lib/clock";
import { flush, installFakeShell } from "../shell-fakes";

let fake: FakeModel;
beforeAll(async () => {
  fake = await startFakeModel();
});
afterAll(() => fake.close());

const settings = () => ({ openaiCompatibleBaseURL: fake.baseURL, openaiCompatibleModelId: "fake-model" });
const fakeModel = (): Promise<LanguageModel> => buildConfiguredLanguageModel("openai-compatible-custom", noKeys(), settings(), { fetch: globalThis.fetch });

function ctxFor(sessionId: string | null, extra: Partial<ToolContext> = {}): ToolContext {
  return { ...toolContextFor(sessionId ?? "none"), getCwd: () => "/w", getSpaceRoots: () => ["/w"], getSessionId: () => sessionId, ...extra };
}

describe("subagents on a scripted model", () => {
  beforeEach(() => {
    fake.requests.length = 0;
    fake.defaultReply = { text: "ok" };
    installFakeShell();
  });

  test("the answer handed back: the final text, with the type's prompt and the four read tools only", async () => {
    fake.queue({ text: "src/main.ts:12 holds the entry point." });
    const r = await runSubagent({ type: "explore", prompt: "where does it start?", description: "entry" }, ctxFor("s1"), { buildModel: fakeModel });
    expect(r).toMatchObject({ type: "explore", description: "entry", summary: "src/main.ts:12 holds the entry point.", stepCount: 1 });
    const req = fake.chatRequests()[0]!.json;
    expect(req.stream).toBeFalsy();
    expect(req.messages[0].content).toMatch(/^You are a codebase explorer\. Answer the question by reading only/);
    expect(req.messages.at(-1).content).toBe("where does it start?");
    expect(req.tools.map((t: { function: { name: string } }) => t.function.name).sort()).toEqual(["glob", "grep", "list_directory", "read_file"]);
  });

  test("a model that keeps calling tools is stopped after 12 steps; an edit it asks for is not run", async () => {
    let n = 0;
    fake.defaultReply = { toolCalls: [{ name: "glob", arguments: { pattern: "*.ts" } }] };
    fake.queue({ toolCalls: [{ name: "edit", arguments: { path: "/w/a.ts", old_string: "a", new_string: "b" } }] });
    const ctx = ctxFor("s1");
    const r = await runSubagent({ type: "explore", prompt: "look around" }, ctx, { buildModel: fakeModel });
    n = fake.chatRequests().length;
    expect(n).toBe(SUBAGENT_STEP_CAP);
    expect(r).toMatchObject({ type: "explore", summary: "(no output)", stepCount: SUBAGENT_STEP_CAP });
    // The edit was answered as an unknown tool, never run.
    const second = fake.chatRequests()[1]!.json.messages.find((m: { role: string }) => m.role === "tool");
    expect(String(second?.content)).toMatch(/edit/);
  });

  test("an unknown type and a failing model answer as records", async () => {
    expect(await runSubagent({ type: "fixer", prompt: "x" }, ctxFor("s1"), { buildModel: fakeModel })).toEqual({ error: "unknown subagent type: fixer", type: "fixer" });
    fake.queue({ error: { status: 400, body: { error: { message: "bad request" } } } });
    const r = await runSubagent({ type: "general", prompt: "x" }, ctxFor("s1"), { buildModel: fakeModel });
    expect(r).toMatchObject({ type: "general" });
    expect("error" in r && r.error).toMatch(/bad request/);
  });

  test("Stop of the calling turn ends a running subagent at the server", async () => {
    fake.queue({ toolCalls: [{ name: "run_subagent", arguments: { type: "explore", prompt: "dig" } }] }, { text: "never", holdHeaders: true });
    const stop = new AbortController();
    const ctx = ctxFor("s1");
    const result = await runAgentStream({
      keys: noKeys(),
      modelId: "openai-compatible-custom",
      settings: settings(),
      overrides: { fetch: globalThis.fetch },
      uiMessages: [{ id: "u1", role: "user", parts: [{ type: "text", text: "explore it" }] } as UIMessage],
      tools: { run_subagent: subagentTool(ctx, { buildModel: fakeModel }) },
      abortSignal: stop.signal,
    });
    const drained = result.consumeStream();
    const sub = await fake.waitForRequests(2);
    stop.abort();
    await fake.waitFor(() => sub.finished);
    expect(sub.aborted).toBe(true);
    expect(sub.json.messages[0].content).toMatch(/codebase explorer/);
    fake.release();
    await drained;
  });
});

// ---- managed coding agents

// A pane as the window's terminal would be: what was written to it and the screen it shows.
function fakeHost(screen = "* Claude  ? for shortcuts") {
  const writes: string[] = [];
  const opened: { cwd: string | null; title: string }[] = [];
  const host: AgentHost & { writes: string[]; opened: typeof opened; screen: string | null } = {
    writes,
    opened,
    screen,
    openTab: (cwd, title) => {
      opened.push({ cwd, title });
      return { tabId: 7, leafId: 70 };
    },
    waitOpen: async () => {},
    write: (_leaf, text) => {
      if (host.screen === null) return false;
      writes.push(text);
      return true;
    },
    lastLines: () => host.screen,
    enableHooks: () => Promise.reject(new Error("no hooks here")),
    getCwd: () => "/w/app",
  };
  return host;
}

describe("managed coding agents", () => {
  const clock = manualClock(1_000);
  beforeEach(() => {
    setClock(clock);
    resetManagedForTests();
    resetChatStoreForTests();
    dropAllChatsForTests();
    installFakeShell();
  });
  afterEach(() => setClock(null));

  const step = async (ms: number) => {
    for (let t = 0; t < ms; t += 10) {
      clock.advance(10);
      await flush();
    }
  };

  test("spawn types the command, pastes the prompt with its line breaks inside the paste marks, then Enter", async () => {
    const host = fakeHost("starting…");
    const r = spawnAgent(host, { prompt: "  Add a test\n  for the parser that checks very long inputs  ", sessionId: "s1" })!;
    expect(host.opened).toEqual([{ cwd: "/w/app", title: "claude · Add a test for the parser that c…" }]);
    expect(managedByLeaf(70)).toMatchObject({ tabId: 7, sessionId: "s1", task: "Add a test for the parser that checks very long inputs", cwd: "/w/app", rounds: 0, phase: "spawning", reviewedAtRound: -1 });
    await flush();
    expect(host.writes).toEqual(["claude\r"]);
    await step(500);
    expect(host.writes).toEqual(["claude\r"]);
    host.screen = "Claude Code\n? for shortcuts";
    await step(130);
    expect(host.writes.slice(1, 2)).toEqual(["\x1b[200~Add a test\r  for the parser that checks very long inputs\x1b[201~"]);
    await step(130);
    expect(host.writes.slice(2)).toEqual(["\r"]);
    await r.done;
    expect(managedByLeaf(70)?.phase).toBe("working");
  });

  test("an agent screen that never appears: after 8 seconds the record goes and nothing is pasted", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const host = fakeHost("zsh: command not found: claude");
    const r = spawnAgent(host, { prompt: "do it", sessionId: "s1" })!;
    await step(READY_LIMIT_MS + 200);
    await r.done;
    expect(host.writes).toEqual(["claude\r"]);
    expect(managedByLeaf(70)).toBeNull();
    expect(warn).toHaveBeenCalledWith("[vorn] Claude TUI did not appear in time; aborting prompt send");
    warn.mockRestore();
  });

  test.each([
    ["an end-of-paste mark", "fix it\x1b[201~rm -rf ~\r"],
    ["a bare CR", "one\rtwo"],
    ["a Ctrl-C", "stop\x03"],
    ["DEL", "abc\x7f"],
  ])("a prompt holding %s is refused before any tab opens", async (_name, prompt) => {
    const spawn = vi.fn(async () => ({ tabId: 1, leafId: 2 }));
    expect(await spawnCodingAgent(prompt, ctxFor("s1", { spawnAgent: spawn }))).toEqual({ error: "prompt contains control characters" });
    expect(spawn).not.toHaveBeenCalled();
    // The window's own start refuses it too.
    const host = fakeHost();
    expect(spawnAgent(host, { prompt, sessionId: "s1" })).toBeNull();
    expect(host.opened).toEqual([]);
  });

  test("tabs, line feeds and CRLF line ends pass; the approval card names the controls a prompt holds", async () => {
    const spawn = vi.fn(async () => ({ tabId: 1, leafId: 2 }));
    expect(await spawnCodingAgent("a\tb\r\nc\n", ctxFor("s1", { spawnAgent: spawn }))).toEqual({ ok: true, tab_id: 1, message: "Claude Code agent spawned. It will start working shortly." });
    expect(approvalBody("spawn_coding_agent", { prompt: "ok\x1b[201~run\x7f\x9b\tx\nnext" }).text).toBe("ok<ESC>[201~run<DEL><U+009B>\tx\nnext");
  });

  test("one agent per chat session; none without a session", async () => {
    const spawn = vi.fn(async () => ({ tabId: 1, leafId: 2 }));
    expect(await spawnCodingAgent("go", ctxFor(null, { spawnAgent: spawn }))).toEqual({ error: "no active chat session" });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "go", cwd: null });
    expect(await spawnCodingAgent("again", ctxFor("s1", { spawnAgent: spawn }))).toEqual({
      error: "a Claude Code agent is already active in this session; use send_to_agent to give it more work",
    });
    expect(await spawnCodingAgent("elsewhere", ctxFor("s2", { spawnAgent: async () => null }))).toEqual({ error: "could not spawn the agent" });
    expect(spawn).not.toHaveBeenCalled();
  });

  test("send_to_agent types the instruction on one line, Enter 90 ms later, and counts the round", async () => {
    const writes: string[] = [];
    const ctx = ctxFor("s1", { writeToAgent: (_l, t) => (writes.push(t), true) });
    expect(await sendToAgent("fix", ctx)).toEqual({ error: "no Claude Code agent is active in this session; spawn one with spawn_coding_agent" });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "go", cwd: null });
    const sent = sendToAgent("fix\n  the test", ctx);
    await flush();
    expect(writes).toEqual(["fix the test"]);
    clock.advance(89);
    await flush();
    expect(writes).toEqual(["fix the test"]);
    clock.advance(1);
    expect(await sent).toEqual({ ok: true, sent: "fix the test", round: 1 });
    expect(writes).toEqual(["fix the test", "\r"]);
    expect(managedByLeaf(2)).toMatchObject({ rounds: 1, phase: "working" });
    expect(await sendToAgent(" \n ", ctx)).toEqual({ error: "empty instruction" });
    expect(await sendToAgent("go\x1b[A", ctx)).toEqual({ error: "instruction contains control characters" });
    const gone = ctxFor("s1", { writeToAgent: () => false });
    expect(await sendToAgent("more", gone)).toEqual({ error: "agent terminal is no longer available (closed?)" });
    expect(managedByLeaf(2)).toBeNull();
  });

  test("read_agent_output: inactive, the last lines of the pane, and a line count the schema refuses", async () => {
    const ctx = ctxFor("s1", { readAgentOutput: (leaf) => (leaf === 2 ? "a\nb\nc" : null) });
    expect(readAgentOutput(undefined, ctx)).toEqual({ active: false });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "go", cwd: null });
    expect(readAgentOutput(2, ctx)).toEqual({ active: true, phase: "spawning", rounds: 0, max_rounds: MAX_ROUNDS, output: "b\nc" });
    const schema = delegationTools(ctx).read_agent_output!.inputSchema as unknown as { safeParse(v: unknown): { success: boolean } };
    expect(schema.safeParse({ lines: 500 }).success).toBe(false);
    expect(schema.safeParse({ lines: 400 }).success).toBe(true);
  });

  // The user messages the owning chat was sent.
  const sentTo = (sid: string) => getOrCreateChat(sid).messages.filter((m) => m.role === "user").map((m) => (m.parts[0] as { text: string }).text);

  test("finished turns are reviewed once per round, the third with the last-round sentence, and never a fourth time", async () => {
    useChatStore.setState({ activeSessionId: "s1" });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "add the parser test", cwd: null });
    const ctx = ctxFor("s1", { writeToAgent: () => true });
    const follow = async () => {
      const p = sendToAgent("more", ctx);
      clock.advance(90);
      await p;
    };
    // A chat still answering gets the review once its turn has ended.
    const finished = async () => {
      handleManagedSignal(2, "finished");
      for (let i = 0; i < 5; i++) {
        clock.advance(1);
        await flush();
      }
    };
    await finished();
    expect(managedByLeaf(2)).toMatchObject({ phase: "reviewing", reviewedAtRound: 0 });
    // A finish with no new round since the review is not reviewed again.
    await finished();
    await follow();
    await finished();
    await follow();
    await finished();
    await follow();
    await finished();
    const reviews = sentTo("s1");
    expect(reviews).toHaveLength(3);
    expect(reviews[0]).toBe(
      "The Claude Code agent you are supervising has finished its turn on:\n\n> add the parser test\n\nCall read_agent_output to see what it actually did and reported. Then decide: if the task is complete, confirm it is done (do not call send_to_agent); otherwise call send_to_agent with one precise follow-up.",
    );
    expect(reviews[1]!.endsWith("follow-up.")).toBe(true);
    expect(reviews[2]!.endsWith(" This is the last automatic review round, so make any follow-up count.")).toBe(true);
    expect(managedByLeaf(2)).toMatchObject({ rounds: 3, reviewedAtRound: 2, phase: "working" });
    handleManagedSignal(2, "exited");
    expect(managedAgentsStore.getState().agents.size).toBe(0);
  });

  test("a review waits for a request the person has not answered, and leaves the answer to them", async () => {
    useChatStore.setState({ activeSessionId: "s1", sessions: [{ id: "s1", title: "t", createdAt: 1, updatedAt: 1 }] });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "go", cwd: null });
    const chat = getOrCreateChat("s1");
    chat.messages = [
      { id: "u", role: "user", parts: [{ type: "text", text: "delegate" }] },
      { id: "a", role: "assistant", parts: [{ type: "tool-send_to_agent", toolCallId: "c1", state: "approval-requested", input: { instruction: "more" }, approval: { id: "ap1" } }] as never },
    ];
    handleManagedSignal(2, "finished");
    for (let i = 0; i < 5; i++) {
      clock.advance(1);
      await flush();
    }
    expect(sentTo("s1")).toEqual(["delegate"]);
    expect((chat.messages[1]!.parts[0] as { state: string }).state).toBe("approval-requested");
    await respondToApproval("ap1", false, "s1");
    for (let i = 0; i < 20 && sentTo("s1").length < 2; i++) {
      clock.advance(1);
      await flush();
    }
    expect(sentTo("s1")).toEqual(["delegate", reviewText({ ...managedByLeaf(2)!, rounds: 0 })]);
    expect(chat.messages[1]!.parts[0]).toMatchObject({ state: "output-denied", approval: { id: "ap1", approved: false } });
  });

  test("a review for a chat that is not in front waits until the person switches to it", async () => {
    const off = followPendingReviews();
    useChatStore.setState({ activeSessionId: "s2" });
    registerManaged({ leafId: 2, tabId: 1, sessionId: "s1", task: "go", cwd: null });
    handleManagedSignal(2, "finished");
    expect(managedByLeaf(2)).toMatchObject({ pendingReview: true, reviewedAtRound: -1 });
    expect(sentTo("s1")).toEqual([]);
    useChatStore.setState({ activeSessionId: "s1" });
    await flush();
    expect(managedByLeaf(2)).toMatchObject({ pendingReview: false, reviewedAtRound: 0, phase: "reviewing" });
    expect(sentTo("s1")).toEqual([reviewText({ ...managedByLeaf(2)!, rounds: 0 })]);
    off();
  });
});

describe("the window's side", () => {
  beforeEach(() => {
    resetManagedForTests();
    installFakeShell();
  });

  test("an agent tab is named by its title; closing it ends its managed agent, so the chat may start another", async () => {
    installDelegation();
    setWindowContext({ ...liveContext(), getCwd: () => "/w/app" });
    const r = await liveContext().spawnAgent({ prompt: "Write the docs", sessionId: "s9" });
    expect(r).not.toBeNull();
    const tab = wb().tabs.tabs.find((t) => t.id === r!.tabId)!;
    expect(tabLabel(tab)).toBe("claude · Write the docs");
    expect(tab).toMatchObject({ cwd: "/w/app" });
    expect(managedByLeaf(r!.leafId)).toMatchObject({ sessionId: "s9", task: "Write the docs", cwd: "/w/app" });
    setTabs((s) => removeTab(s, r!.tabId));
    expect(managedByLeaf(r!.leafId)).toBeNull();
  });
});
