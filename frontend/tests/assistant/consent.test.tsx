// What the person approves is what runs: approval cards show commands whole with their hidden
// characters marked, reads outside the space's folders wait for the person with the canonical path
// on the card (the loop on the fake model server, the back end in memory), and the deny list holds
// credential stores, shell histories and browser profiles.
import { Chat } from "@ai-sdk/react";
import { lastAssistantMessageIsCompleteWithApprovalResponses, type UIMessage } from "ai";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";

import { startFakeModel, type FakeModel } from "../../../tests/fake-model/server.mjs";
import { toolContextFor, type ToolContext } from "../../src/assistant/loop/context";
import { AgentTransport, type TurnInputs } from "../../src/assistant/loop/run";
import { clearModelCacheForTests } from "../../src/assistant/providers/build";
import { noKeys } from "../../src/assistant/providers/keys";
import { approvalBody } from "../../src/assistant/subagents/visible";
import { subagentTools } from "../../src/assistant/subagents/run";
import { assistantTools } from "../../src/assistant/tools";
import { checkReadPath } from "../../src/assistant/tools/guards";
import { MessageList } from "../../src/assistant/window/MessageView";
import { isSecretFile } from "../../src/lib/secret-files";
import { installMemoryBridge } from "../memory-bridge";
import "../workbench/dom";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NBSP_TAIL = `echo visible-part${"\u00a0".repeat(300)}; touch x`;

describe("the approval card's body", () => {
  test.each<[string, Record<string, unknown>, string, number | null]>([
    ["bash_run", { command: NBSP_TAIL }, "echo visible-part<U+00A0 ×300>; touch x", 326],
    ["bash_run", { command: `echo a${" ".repeat(400)}; touch x` }, "echo a<400 spaces>; touch x", 415],
    ["bash_run", { command: "ls\u200b -la\u2060 /w" }, "ls<U+200B> -la<U+2060> /w", null],
    ["bash_run", { command: "printf 'a  b'\u3000x\u2028y" }, "printf 'a  b'<U+3000>x<U+2028>y", null],
    // A single-line command shows a line feed as a mark, so nothing below it can pass for another field.
    ["bash_background", { command: "make\nrm x", cwd: "/w/app" }, "make<LF>rm x\n\nin /w/app", null],
    ["spawn_coding_agent", { prompt: "fix it\u00adnow" }, "fix it<U+00AD>now", null],
    ["write_file", { path: "/w/a.txt", content: "x" }, '{\n  "path": "/w/a.txt",\n  "content": "x"\n}', null],
  ])("%s %j", (tool, input, text, length) => {
    expect(approvalBody(tool, input)).toEqual({ text, length });
  });
});

let fake: FakeModel;
// The paths whose text or entries the back end handed out.
let served: string[];
beforeAll(async () => {
  fake = await startFakeModel();
});
afterAll(() => fake.close());

// A home folder with a project in it; the project holds a link to a file outside it.
const files: Record<string, string> = {
  "/home/u/proj/a.txt": "inside\n",
  "/home/u/outside/secret.txt": "OUTSIDE-SECRET\n",
};
const links: Record<string, string> = { "/home/u/proj/link": "/home/u/outside/secret.txt" };

beforeEach(() => {
  fake.requests.length = 0;
  fake.defaultReply = { text: "ok" };
  clearModelCacheForTests();
  const bridge = installMemoryBridge();
  served = [];
  const canonical = (p: string) => links[p] ?? p;
  bridge
    .on("fs_canonicalize", (c) => canonical(c.args!.path as string))
    .on("fs_read_file", (c) => {
      const path = c.args!.path as string;
      if (c.args!.canonical && canonical(path) !== path) return { kind: "canonical", path: canonical(path) };
      const content = files[canonical(path)];
      if (content === undefined) throw "No such file or directory (os error 2)";
      served.push(path);
      return { kind: "text", content, size: content.length, mtime: 1 };
    })
    .on("fs_read_dir", (c) => (served.push(c.args!.path as string), [{ name: "etc", kind: "dir" }]));
});

const ctxIn = (roots: string[]): ToolContext => ({
  ...toolContextFor(`c-${Math.random()}`),
  getCwd: () => "/home/u/proj",
  getWorkspaceRoot: () => "/home/u/proj",
  getSpaceRoots: () => roots,
});

function chatWith(ctx: ToolContext) {
  const inputs = (): TurnInputs => ({
    keys: noKeys(),
    modelId: "openai-compatible-custom",
    settings: { openaiCompatibleBaseURL: fake.baseURL, openaiCompatibleModelId: "fake-model" },
    overrides: { fetch: globalThis.fetch },
    tools: assistantTools(ctx),
  });
  return new Chat<UIMessage>({
    id: `s-${Math.random()}`,
    transport: new AgentTransport(async () => inputs()),
    sendAutomaticallyWhen: lastAssistantMessageIsCompleteWithApprovalResponses,
  });
}

type Part = { type: string; state: string; toolCallId: string; approval?: { id: string } };
const toolPart = (chat: Chat<UIMessage>, name: string) => chat.messages.at(-1)!.parts.find((p) => p.type === `tool-${name}`) as Part | undefined;
const reads = () => served;
const toolAnswer = (n: number) => fake.chatRequests()[n]!.json.messages.find((m: { role: string }) => m.role === "tool")?.content as string;

async function render(chat: Chat<UIMessage>) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const root = createRoot(el);
  await act(async () => root.render(<MessageList sessionId="s" messages={chat.messages} />));
  return { el, done: () => act(async () => root.unmount()).then(() => el.remove()) };
}

describe("reads outside the space", () => {
  test("a link out of the project waits for the person, with the path it points at on the card; denied, nothing is read", async () => {
    const chat = chatWith(ctxIn(["/home/u/proj"]));
    fake.queue({ toolCalls: [{ id: "call_1", name: "read_file", arguments: { path: "link" } }] }, { text: "left alone" });
    await chat.sendMessage({ text: "read it" });
    const part = await vi.waitUntil(() => toolPart(chat, "read_file")?.state === "approval-requested" && toolPart(chat, "read_file"), { timeout: 4000 });
    expect(reads()).toEqual([]);

    const card = await render(chat);
    expect(card.el.querySelector(".ai-approval-head")?.textContent).toBe("Read file outside this space needs approval");
    expect(card.el.querySelector(".ai-approval-body")?.textContent).toBe("/home/u/outside/secret.txt");
    await card.done();

    await chat.addToolApprovalResponse({ id: part.approval!.id, approved: false });
    await fake.waitFor((f) => f.chatRequests().length === 2 && f.chatRequests()[1]!.finished);
    expect(reads()).toEqual([]);
    expect(JSON.stringify(fake.chatRequests()[1]!.json)).not.toContain("OUTSIDE-SECRET");
  });

  test("approved, the call reads the path the card showed", async () => {
    const chat = chatWith(ctxIn(["/home/u/proj"]));
    fake.queue({ toolCalls: [{ id: "call_1", name: "read_file", arguments: { path: "/home/u/outside/secret.txt" } }] }, { text: "read" });
    await chat.sendMessage({ text: "read it" });
    const part = await vi.waitUntil(() => toolPart(chat, "read_file")?.state === "approval-requested" && toolPart(chat, "read_file"), { timeout: 4000 });
    await chat.addToolApprovalResponse({ id: part.approval!.id, approved: true });
    await fake.waitFor((f) => f.chatRequests().length === 2 && f.chatRequests()[1]!.finished);
    expect(JSON.parse(toolAnswer(1)).content).toBe("OUTSIDE-SECRET\n");
  });

  test("reads inside a root run at once; listing the system's root asks", async () => {
    const chat = chatWith(ctxIn(["/home/u/proj"]));
    fake.queue({ toolCalls: [{ id: "call_1", name: "read_file", arguments: { path: "a.txt" } }] }, { toolCalls: [{ id: "call_2", name: "list_directory", arguments: { path: "/" } }] });
    await chat.sendMessage({ text: "look" });
    const part = await vi.waitUntil(() => toolPart(chat, "list_directory")?.state === "approval-requested" && toolPart(chat, "list_directory"), { timeout: 4000 });
    expect(JSON.parse(toolAnswer(1)).content).toBe("inside\n");
    expect(reads()).toEqual(["/home/u/proj/a.txt"]);
    const card = await render(chat);
    expect(card.el.querySelector(".ai-approval-head")?.textContent).toBe("List folder outside this space needs approval");
    expect(card.el.querySelector(".ai-approval-body")?.textContent).toBe("/");
    await card.done();
    expect(part.approval).toBeDefined();
  });

  test("a subagent, which cannot ask, is refused a read outside the space", async () => {
    const read = subagentTools(ctxIn(["/home/u/proj"])).read_file as unknown as { needsApproval?: unknown; execute: (i: unknown, o: unknown) => Promise<Record<string, unknown>> };
    expect(read.needsApproval).toBe(false);
    const r = await read.execute({ path: "link" }, { toolCallId: "sub-1", messages: [] });
    expect(r.error).toBe('Refused: "/home/u/outside/secret.txt" is outside the folders of this space, and reading it was not approved.');
    expect(reads()).toEqual([]);
  });
});

describe("the deny list", () => {
  test.each([
    "/home/u/.git-credentials",
    "/home/u/.netrc",
    "/home/u/.npmrc",
    "/home/u/.pypirc",
    "/home/u/.aws/config",
    "/home/u/.config/gh/hosts.yml",
    "/home/u/.local/share/keyrings/login.keyring",
    "/home/u/.docker/config.json",
    "/home/u/.bash_history",
    "/home/u/.zsh_history",
    "/home/u/.local/share/fish/fish_history",
    "/home/u/.python_history",
    "/home/u/.mozilla/firefox/x.default/logins.json",
    "/home/u/.config/google-chrome/Default/Login Data",
    "/home/u/.config/chromium/Default/Cookies",
    "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Login Data",
    "/w/prod.env",
  ])("%s is refused to the tools and kept from inline completion", (path) => {
    expect(checkReadPath(path)).toMatch(/^Refused: /);
    expect(isSecretFile(path)).toBe(true);
  });

  test.each(["/w/src/history.ts", "/w/command_history.py", "/w/prod.env.ts", "/w/.envrc", "/w/src/etc/app.yml"])("%s is no secret file", (path) => {
    expect(isSecretFile(path)).toBe(false);
  });

  test("a refused read asks nothing", async () => {
    const chat = chatWith(ctxIn(["/home/u/proj"]));
    fake.queue({ toolCalls: [{ id: "call_1", name: "read_file", arguments: { path: "/home/u/.git-credentials" } }] }, { text: "refused" });
    await chat.sendMessage({ text: "read it" });
    await fake.waitFor((f) => f.chatRequests().length === 2 && f.chatRequests()[1]!.finished);
    expect(JSON.parse(toolAnswer(1)).error).toBe('Refused: ".git-credentials" matches a sensitive-file pattern.');
    expect(reads()).toEqual([]);
  });
});

test("an approval card shows the whole command with its hidden characters marked, and its length", async () => {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const root = createRoot(el);
  const message: UIMessage = {
    id: "a1",
    role: "assistant",
    parts: [{ type: "tool-bash_run", toolCallId: "call_9", state: "approval-requested", input: { command: NBSP_TAIL }, approval: { id: "ap-9" } } as never],
  };
  await act(async () => root.render(<MessageList sessionId="s" messages={[message]} />));
  expect(el.querySelector(".ai-approval-head")?.textContent).toBe("Run shell command needs approval");
  expect(el.querySelector(".ai-approval-body")?.textContent).toBe("echo visible-part<U+00A0 ×300>; touch x");
  expect(el.querySelector(".ai-approval-length")?.textContent).toBe("326 characters");
  await act(async () => root.unmount());
  el.remove();
});
