import { Chat } from "@ai-sdk/react";
import { lastAssistantMessageIsCompleteWithApprovalResponses, tool, type ModelMessage, type ToolSet, type UIMessage } from "ai";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { z } from "zod";

import { startFakeModel, type FakeModel } from "../../../tests/fake-model/server.mjs";
import { clearModelCacheForTests } from "../../src/assistant/providers/build";
import { noKeys } from "../../src/assistant/providers/keys";
import { ELISION_TEXT, compactMessages, estimateTokens } from "../../src/assistant/loop/compact";
import { PROVIDER_REJECTED, describeProviderError } from "../../src/assistant/loop/errors";
import { MEMORY_LIMIT, clearMemoryCacheForTests, projectMemory } from "../../src/assistant/loop/memory";
import { buildSystemPrompt, envBlock, withEnvBlock } from "../../src/assistant/loop/prompt";
import { AgentTransport, STEP_CAP, runAgentStream, type TurnInputs } from "../../src/assistant/loop/run";
import { toolLabel } from "../../src/assistant/loop/steps";
import { manualClock, setClock } from "../../src/lib/clock";
import { installMemoryBridge } from "../memory-bridge";
import { until } from "../shell-fakes";

let fake: FakeModel;
beforeAll(async () => {
  fake = await startFakeModel();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.requests.length = 0;
  fake.defaultReply = { text: "ok" };
  clearModelCacheForTests();
});

// A turn against the fake server as the generic endpoint, reached straight (no proxy in Vitest).
function turn(extra: Partial<TurnInputs> = {}): TurnInputs {
  return {
    keys: noKeys(),
    modelId: "openai-compatible-custom",
    settings: { openaiCompatibleBaseURL: fake.baseURL, openaiCompatibleModelId: "fake-model", ...extra.settings },
    overrides: { fetch: globalThis.fetch },
    ...extra,
  };
}


const user = (text: string, id = "u1"): UIMessage => ({ id, role: "user", parts: [{ type: "text", text }] });

async function drain(result: Awaited<ReturnType<typeof runAgentStream>>) {
  await result.consumeStream();
  return result;
}

describe("the composed prompt", () => {
  test("system pieces in order, plan mode as a second system message, the env block in the last user message only", async () => {
    const block = envBlock({ workspaceRoot: "/w", cwd: "/w/src", privateTerminal: true });
    const history: UIMessage[] = [user("first", "a"), { id: "b", role: "assistant", parts: [{ type: "text", text: "hi" }] }, user("second", "c")];
    const sent = withEnvBlock(history, block);
    expect(history[2]!.parts[0]).toEqual({ type: "text", text: "second" });
    await drain(
      await runAgentStream({
        ...turn(),
        projectMemory: "  build: make  ",
        agentPersona: { name: "Coder", instructions: " write code " },
        customInstructions: " be brief ",
        planMode: true,
        uiMessages: sent,
      }),
    );
    const body = fake.chatRequests()[0]!.json;
    expect(body.messages.map((m: { role: string }) => m.role)).toEqual(["system", "system", "user", "assistant", "user"]);
    const prompt: string = body.messages[0].content;
    expect(prompt.startsWith("You are Vorn, an AI agent embedded in a developer terminal emulator.")).toBe(true);
    expect(prompt.endsWith(
      "\n\n## PROJECT — VORN.md\nbuild: make\n\n## ACTIVE AGENT — Coder\nwrite code\n\n## USER CUSTOM INSTRUCTIONS — follow unless they conflict with safety rules above\nbe brief",
    )).toBe(true);
    expect(body.messages[1].content.startsWith("## PLAN MODE — ACTIVE")).toBe(true);
    expect(body.messages[2].content).toBe("first");
    expect(body.messages[4].content).toBe("<env>\nworkspace_root: /w\nactive_terminal_cwd: /w/src\nactive_terminal_mode: private\n</env>\n\nsecond");
    expect(body.stream_options).toEqual({ include_usage: true });
  });

  test("blocks and bases", () => {
    expect(envBlock({ workspaceRoot: "/w" })).toBe("<env>\nworkspace_root: /w\n</env>");
    expect(envBlock({})).toBeNull();
    const noText: UIMessage = { id: "x", role: "user", parts: [{ type: "file", mediaType: "image/png", url: "data:," }] };
    expect(withEnvBlock([noText], "<env>\nB\n</env>")[0]!.parts[0]).toEqual({ type: "text", text: "<env>\nB\n</env>" });
    expect(buildSystemPrompt({ modelId: "claude-haiku-4-5" }).startsWith("You are Vorn, an AI agent in a developer terminal.")).toBe(true);
    expect(buildSystemPrompt({ modelId: "compat-x", projectMemory: "  ", customInstructions: "" })).not.toContain("##");
  });

  test("anthropic marks its first system message and the last message for caching; openai gets no marks and is not stored", async () => {
    const bodies: Record<string, unknown>[] = [];
    const stub = (async (_u: RequestInfo | URL, init?: RequestInit) => {
      bodies.push(JSON.parse(String(init?.body)));
      return new Response('{"error":{"message":"stub"}}', { status: 400, headers: { "content-type": "application/json" } });
    }) as typeof fetch;
    for (const modelId of ["claude-sonnet-5", "gpt-5.4-mini"]) {
      const r = await runAgentStream({
        keys: { ...noKeys(), anthropic: "sk-ant-k", openai: "sk-k" },
        modelId,
        settings: {},
        uiMessages: [user("a", "1"), { id: "2", role: "assistant", parts: [{ type: "text", text: "b" }] }, user("c", "3")],
        overrides: { fetch: stub },
      });
      await r.consumeStream();
    }
    const [anthropic, openai] = bodies as [Record<string, any>, Record<string, any>];
    expect(anthropic.system[0].cache_control).toEqual({ type: "ephemeral" });
    expect(anthropic.messages.at(-1).content.at(-1).cache_control).toEqual({ type: "ephemeral" });
    expect(anthropic.messages[0].content[0].cache_control).toBeUndefined();
    expect(JSON.stringify(openai)).not.toContain("cache_control");
    expect(openai.store).toBe(false);
  });
});

describe("the loop on a scripted model", () => {
  const ran: unknown[] = [];
  const tools: ToolSet = {
    write_note: tool({
      description: "Writes a note",
      inputSchema: z.object({ path: z.string() }),
      needsApproval: true,
      execute: async ({ path }) => {
        ran.push(path);
        return { written: path };
      },
    }),
    noop: tool({ description: "Does nothing", inputSchema: z.object({}), execute: async () => ({ ok: true }) }),
  };

  function chatWith(inputs: () => TurnInputs) {
    return new Chat<UIMessage>({
      id: "s-test",
      transport: new AgentTransport(async () => inputs()),
      sendAutomaticallyWhen: lastAssistantMessageIsCompleteWithApprovalResponses,
    });
  }
  const settled = (chat: Chat<UIMessage>) => until(() => chat.status === "ready" || chat.status === "error");

  test.each([true, false])("an approval round trip (approved: %s) pauses the turn and resumes it by itself", async (approved) => {
    ran.length = 0;
    fake.queue({ toolCalls: [{ id: "call_1", name: "write_note", arguments: { path: "notes.md" } }] }, { text: approved ? "written" : "left alone" });
    const steps: (string | null)[] = [];
    const chat = chatWith(() => turn({ tools, onStep: (s) => steps.push(s) }));
    await chat.sendMessage({ text: "note it" });
    await settled(chat);
    const part = chat.messages.at(-1)!.parts.find((p) => p.type === "tool-write_note") as { state: string; approval: { id: string } };
    expect(part.state).toBe("approval-requested");
    expect(fake.chatRequests()).toHaveLength(1);
    expect(steps).toEqual(["Calling write_note", null]);

    await chat.addToolApprovalResponse({ id: part.approval.id, approved });
    await fake.waitFor((s) => s.chatRequests().length === 2 && s.chatRequests()[1]!.finished);
    await until(() => chat.status === "ready" && chat.messages.at(-1)!.parts.some((p) => p.type === "text" && p.text !== ""));
    expect(ran).toEqual(approved ? ["notes.md"] : []);
    const toolMessage = fake.chatRequests()[1]!.json.messages.find((m: { role: string }) => m.role === "tool");
    expect(toolMessage.tool_call_id).toBe("call_1");
    if (approved) expect(JSON.parse(toolMessage.content)).toEqual({ written: "notes.md" });
    else expect(toolMessage.content).toMatch(/denied/i);
    const texts = chat.messages.at(-1)!.parts.filter((p) => p.type === "text").map((p) => (p as { text: string }).text);
    expect(texts.join("")).toBe(approved ? "written" : "left alone");
  });

  test("a streamed answer's pieces leave the model joined: the first at once, the rest of the spell together", async () => {
    setClock(manualClock());
    try {
      fake.queue({ text: ["Hel", "lo", ", wor", "ld"] });
      const r = await runAgentStream({ ...turn(), uiMessages: [user("hi")] });
      const deltas: string[] = [];
      for await (const p of r.fullStream) if (p.type === "text-delta") deltas.push(p.text);
      expect(deltas).toEqual(["Hel", "lo, world"]);
    } finally {
      setClock(null);
    }
  });

  test("the turn ends after 24 steps even when the model wants to go on", async () => {
    fake.defaultReply = { toolCalls: [{ name: "noop", arguments: {} }] };
    let meta: unknown;
    const usage: number[] = [];
    const r = await runAgentStream({
      ...turn({ tools, onFinishMeta: (m) => (meta = m), onUsage: (u) => usage.push(u.inputTokens) }),
      uiMessages: [user("loop")],
    });
    await r.consumeStream();
    expect(fake.chatRequests()).toHaveLength(STEP_CAP);
    expect(meta).toEqual({ hitStepCap: true, finishReason: "tool-calls" });
    expect(usage).toHaveLength(STEP_CAP);
  });

  test("usage per step: input, output and cached input from the stream's usage record", async () => {
    fake.queue({ text: "x", usage: { prompt_tokens: 1200, completion_tokens: 30, cached_tokens: 1000 } });
    const got: unknown[] = [];
    let meta: unknown;
    await drain(await runAgentStream({ ...turn({ onUsage: (u) => got.push(u), onFinishMeta: (m) => (meta = m) }), uiMessages: [user("u")] }));
    expect(got).toEqual([{ inputTokens: 1200, outputTokens: 30, cachedInputTokens: 1000 }]);
    expect(meta).toEqual({ hitStepCap: false, finishReason: "stop" });
  });

  test("a local server's failure is not retried; a cloud vendor's passing overload is", async () => {
    fake.queue({ error: { status: 500, body: { error: { message: "out of memory" } } } });
    await drain(await runAgentStream({ ...turn(), uiMessages: [user("u")] }));
    expect(fake.chatRequests()).toHaveLength(1);

    let calls = 0;
    const overloaded = (async () => {
      calls++;
      return new Response('{"type":"error","error":{"type":"overloaded_error","message":"busy"}}', {
        status: 529,
        headers: { "content-type": "application/json", "retry-after-ms": "0" },
      });
    }) as typeof fetch;
    await drain(await runAgentStream({ keys: { anthropic: "sk-ant-x" }, modelId: "claude-haiku-4-5", settings: {}, uiMessages: [user("u")], overrides: { fetch: overloaded } }));
    expect(calls).toBe(3);
  });

  test("a tool input the model sent malformed shows as sent, and goes back to the model as an object in every later request", async () => {
    fake.queue({ toolCalls: [{ id: "call_1", name: "noop", arguments: "{not json" }] }, { text: "sorry" }, { text: "fine" });
    const chat = chatWith(() => turn({ tools }));
    await chat.sendMessage({ text: "go" });
    await until(() => chat.status === "ready" && fake.chatRequests().length === 2 && fake.chatRequests()[1]!.finished);
    await chat.sendMessage({ text: "again" });
    await until(() => chat.status === "ready" && fake.chatRequests().length === 3 && fake.chatRequests()[2]!.finished);
    const part = chat.messages[1]!.parts.find((p) => p.type === "tool-noop") as { state: string; rawInput?: unknown };
    expect(part).toMatchObject({ state: "output-error", rawInput: "{not json" });
    for (const r of fake.chatRequests().slice(1)) {
      const call = r.json.messages.find((m: { role: string; tool_calls?: unknown[] }) => m.role === "assistant" && m.tool_calls).tool_calls[0];
      expect(JSON.parse(call.function.arguments)).toEqual({});
      const result = r.json.messages.find((m: { role: string }) => m.role === "tool");
      expect(result).toMatchObject({ tool_call_id: "call_1", content: expect.stringContaining("{not json") });
    }
  });

  test("a conversation stored with an earlier turn's request unanswered is answered again", async () => {
    const stale: UIMessage[] = [
      user("write it", "u1"),
      {
        id: "a1",
        role: "assistant",
        parts: [
          { type: "step-start" },
          { type: "tool-write_note", toolCallId: "call_w", state: "approval-requested", input: { path: "a.md" }, approval: { id: "ap-w" } },
          { type: "tool-write_note", toolCallId: "call_v", state: "approval-responded", input: { path: "b.md" }, approval: { id: "ap-v", approved: true } },
        ] as UIMessage["parts"],
      },
      user("something else", "u2"),
    ];
    ran.length = 0;
    fake.queue({ text: "answered" });
    await drain(await runAgentStream({ ...turn({ tools }), uiMessages: stale }));
    expect(ran).toEqual([]);
    const tool = fake.chatRequests()[0]!.json.messages.filter((m: { role: string }) => m.role === "tool");
    expect(tool.map((m: { tool_call_id: string; content: string }) => [m.tool_call_id, m.content])).toEqual([
      ["call_w", "Not run: a new message was sent instead."],
      ["call_v", "Not run: the turn that was to run it ended first."],
    ]);
  });

  test("a model that cannot be built fails the send with the error as the person reads it", async () => {
    const chat = chatWith(() => ({ ...turn(), modelId: "lmstudio-local", settings: {} }));
    await chat.sendMessage({ text: "hi" });
    await settled(chat);
    expect(chat.status).toBe("error");
    expect(chat.error?.message).toBe("LM Studio: no model id set. Open Settings → Models and enter the model id loaded in LM Studio.");
    expect(fake.requests).toHaveLength(0);
  });
});

// Model messages of a conversation with tool calls: each step a call and its result.
function history(calls: [tool: string, path: string, size: number][]): ModelMessage[] {
  const out: ModelMessage[] = [];
  calls.forEach(([toolName, path, size], i) => {
    const toolCallId = `c${i}`;
    out.push({ role: "assistant", content: [{ type: "tool-call", toolCallId, toolName, input: { path } }] });
    out.push({ role: "tool", content: [{ type: "tool-result", toolCallId, toolName, output: { type: "text", value: "x".repeat(size) } }] });
  });
  return out;
}
const resultOf = (m: ModelMessage) => (m.content as { output: { value: string } }[])[0]!.output.value;

describe("context compaction", () => {
  test("at 56 % a read of a file edited later is elided; a read of an untouched file stays", () => {
    const msgs = history([
      ["read_file", "a.ts", 2000],
      ["read_file", "b.ts", 2000],
      ["edit", "a.ts", 100],
    ]);
    const limit = Math.ceil(estimateTokens(msgs) / 0.56);
    const c = compactMessages(msgs, limit);
    expect([c.compacted, c.droppedCount]).toEqual([true, 1]);
    expect(resultOf(c.messages[1]!)).toBe(ELISION_TEXT);
    expect(resultOf(c.messages[3]!)).toHaveLength(2000);
    expect(resultOf(msgs[1]!)).toHaveLength(2000); // the stored conversation keeps it
    expect(compactMessages(msgs, limit * 2)).toMatchObject({ compacted: false, droppedCount: 0 });
  });

  test("a file read again later makes its earlier read stale", () => {
    const msgs = history([
      ["read_file", "a.ts", 2000],
      ["read_file", "a.ts", 2000],
    ]);
    const c = compactMessages(msgs, Math.ceil(estimateTokens(msgs) / 0.6));
    expect([resultOf(c.messages[1]!), resultOf(c.messages[3]!).length]).toEqual([ELISION_TEXT, 2000]);
  });

  test("at 75 % older results go one message at a time until below 60 %; the 24 newest are never touched", () => {
    const msgs = history(Array.from({ length: 20 }, (_, i) => ["grep", `p${i}`, 1000] as [string, string, number]));
    const limit = Math.ceil(estimateTokens(msgs) / 0.75);
    const c = compactMessages(msgs, limit);
    const elided = c.messages.map((m) => m.role === "tool" && resultOf(m) === ELISION_TEXT);
    // 40 messages: only the first 16 may change, results sit at odd places
    expect(elided.slice(16).some(Boolean)).toBe(false);
    expect(estimateTokens(c.messages)).toBeLessThan(0.6 * limit);
    const n = elided.filter(Boolean).length;
    expect(c.droppedCount).toBe(n);
    // one fewer and the estimate would not be under 60 % yet
    const fewer = c.messages.slice();
    const lastElided = elided.lastIndexOf(true);
    fewer[lastElided] = msgs[lastElided]!;
    expect(estimateTokens(fewer)).toBeGreaterThanOrEqual(0.6 * limit);
  });
});

describe("provider errors as one line", () => {
  test.each<[string, unknown, string]>([
    ["an OpenAI body", { responseBody: '{"error": {"code": "invalid_api_key", "message": "Incorrect key"}}' }, "Authentication failed: Incorrect key"],
    ["an Anthropic body", { responseBody: '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}' }, "Authentication failed: invalid x-api-key"],
    ["an Anthropic not-found body", { data: { type: "error", error: { type: "not_found_error", message: "model: claude-x" } } }, "Model unavailable: model: claude-x"],
    ["an Anthropic rate limit", '{"type":"error","error":{"type":"rate_limit_error","message":"slow down"}}', "Rate limit reached: slow down"],
    ["an outer code", { code: "insufficient_quota", error: { message: "You exceeded your quota" } }, "Quota exceeded: You exceeded your quota"],
    ["a model sentence", new Error("The model `gpt-x` does not exist or is not available to you"), "Model unavailable: The model `gpt-x` does not exist or is not available to you"],
    ["keys and tokens masked", new Error("bad key sk-proj-abcdefgh123 and Bearer eyJhbGc.x.y and AIzaSyA1234567890123456789"), "bad key [redacted] and Bearer [redacted] and [redacted]"],
    ["white space", "  too \n\n many   spaces ", "too many spaces"],
    ["nothing usable", { error: {} }, PROVIDER_REJECTED],
  ])("%s", (_name, err, line) => {
    expect(describeProviderError(err)).toBe(line);
  });

  test("long texts are cut to 800 characters; a cycle is visited once", () => {
    expect(describeProviderError("a".repeat(900))).toBe(`${"a".repeat(797)}...`);
    const o: Record<string, unknown> = { message: "outer" };
    o.cause = o;
    expect(describeProviderError(o)).toBe("outer");
  });
});

describe("step labels", () => {
  test.each<[string, unknown, string]>([
    ["read_file", { path: "/w/src/main.ts" }, "Reading main.ts"],
    ["list_directory", { path: "/w/src" }, "Listing src"],
    ["grep", { pattern: "x".repeat(50) }, `Grepping ${"x".repeat(39)}…`],
    ["glob", { pattern: "**/*.ts" }, "Globbing **/*.ts"],
    ["multi_edit", { path: "a/b.ts" }, "Editing b.ts"],
    ["write_file", { path: "n.md" }, "Writing n.md"],
    ["create_directory", { path: "/w/new" }, "Creating new"],
    ["bash_run", { command: "y".repeat(70) }, `Running ${"y".repeat(59)}…`],
    ["bash_background", { command: "npm run dev" }, "Spawning npm run dev"],
    ["bash_logs", {}, "Reading logs"],
    ["bash_list", {}, "Listing background processes"],
    ["bash_kill", {}, "Stopping background process"],
    ["suggest_command", { command: "ls" }, "Suggesting ls"],
    ["todo_write", { todos: [1, 2, 3] }, "Updating plan (3 items)"],
    ["run_subagent", { type: "explore" }, "Spawning explore subagent"],
    ["run_subagent", {}, "Spawning subagent subagent"],
    ["open_preview", {}, "Calling open_preview"],
  ])("%s %j", (tool, input, label) => {
    expect(toolLabel(tool, input)).toBe(label);
  });
});

describe("project memory", () => {
  test("cut to its limit, kept per root for 30 s, and absent when unreadable", async () => {
    const bridge = installMemoryBridge();
    const clock = manualClock(1000);
    setClock(clock);
    clearMemoryCacheForTests();
    let content = "m".repeat(40_000);
    bridge.on("fs_read_file", (c) => (c.args?.path === "/w/VORN.md" ? { kind: "text", content, size: content.length, mtime: 0 } : Promise.reject("not found")));
    try {
      expect(await projectMemory("/w/")).toHaveLength(MEMORY_LIMIT);
      content = "new";
      clock.advance(29_999);
      expect(await projectMemory("/w/")).toHaveLength(MEMORY_LIMIT);
      clock.advance(1);
      expect(await projectMemory("/w/")).toBe("new");
      expect(await projectMemory("/other")).toBeNull();
      expect(bridge.calls.filter((c) => c.command === "fs_read_file")).toHaveLength(3);
    } finally {
      setClock(null);
    }
  });
});
