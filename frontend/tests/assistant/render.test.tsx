// The assistant in the mounted workbench: the status button, the panel, a prompt sent through the
// proxy to the fake model server and its answer in the floating window, Stop, a slash command,
// the connect prompt and the model picker.
import type { UIMessage } from "ai";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, expect, test } from "vitest";

import { startFakeModel, type FakeModel } from "../../../tests/fake-model/server.mjs";
import { installAssistant } from "../../src/assistant/install";
import { useAiKeys } from "../../src/assistant/providers/keys";
import { getOrCreateChat } from "../../src/assistant/chat/live";
import { sendText } from "../../src/assistant/chat/send";
import { closeMini, newSession, openMini, respondToApproval, useChatStore } from "../../src/assistant/chat/store";
import { upsertAgent } from "../../src/assistant/personas/store";
import { attachToAgent } from "../../src/explorer/agent";
import { PREFS_FILE } from "../../src/prefs/store";
import { Workbench, startWorkbench } from "../../src/workbench/Workbench";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";
import { serveProxy } from "./proxy-backend";
import "../workbench/dom";

let fake: FakeModel;
let shell: FakeShell;
let el: HTMLDivElement;
beforeAll(async () => {
  fake = await startFakeModel();
  shell = installFakeShell({ [PREFS_FILE]: { defaultModelId: "lmstudio-local", lmstudioModelId: "fake-model", lmstudioBaseURL: fake.baseURL } });
  shell.bridge
    .on("plugin:path|resolve_directory", () => "/home/u")
    .on("workspace_current_dir", () => "/home/u/proj")
    .on("get_launch_files", () => [])
    .on("secrets_get_all", (c) => (c.args?.accounts as string[]).map(() => null))
    .on("fs_read_file", () => Promise.reject("not found"))
    .on("fs_list_files", () => ({ files: ["src/main.ts", "README.md"], truncated: false }));
  serveProxy(shell.bridge);
  registerTerminalHost({
    agentSummary: () => null,
    subscribeAgentSummary: () => () => {},
    Pane: () => <div className="fake-term" />,
    writeToLeaf: () => true,
    typeAtPrompt: () => true,
    isLeafBusy: async () => false,
    disposeLeaf: () => {},
  });
  el = document.createElement("div");
  document.body.appendChild(el);
  startWorkbench("/home/u/proj");
  installAssistant();
  await act(async () => {
    createRoot(el).render(<div className="vorn-frame"><Workbench /></div>);
    for (let i = 0; i < 10; i++) await flush();
  });
});
afterAll(() => fake.close());

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
async function until<T>(pred: () => T, timeout = 20_000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    let v: T | undefined;
    await act(async () => {
      v = pred();
      if (!v) await new Promise((r) => setTimeout(r, 10));
    });
    if (v) return v;
    if (Date.now() > end) throw new Error("condition not reached");
  }
}
async function typeAndSend(text: string) {
  const input = $<HTMLTextAreaElement>(".ai-input")!;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
}

// A real server and stream: these take longer than a unit test on a busy machine.
const SLOW = { timeout: 30_000 };

test("a prompt streams its answer into the floating window, and Stop ends the request at the server", SLOW, async () => {
  await until(() => useAiKeys.getState().loaded && useChatStore.getState().hydrated);
  expect(useChatStore.getState().selectedModelId).toBe("lmstudio-local");
  const status = $<HTMLButtonElement>('.ai-status-btn[title^="Open AI agent"]')!;
  await act(async () => status.click());
  expect($(".ai-panel")?.hidden).toBe(false);
  expect($<HTMLTextAreaElement>(".ai-input")?.placeholder).toBe("Ask Vorn anything   -   # for snippets and commands, @ for files");
  expect($(".ai-picker-btn")?.title).toBe("Model: LM Studio");

  fake.queue({ text: ["Hello ", "**world**, see [docs](https://example.com/d) and <img src=x onerror=alert(1)>"] });
  await typeAndSend("  say hello  ");
  const answer = await until(() => $(".ai-mini .ai-msg-assistant strong"));
  expect(answer!.textContent).toBe("world");
  expect($(".ai-mini .ai-msg-user")?.textContent).toBe("say hello");
  const req = fake.chatRequests()[0]!;
  expect(req.json.model).toBe("fake-model");
  expect(req.json.messages.at(-1).content).toBe("<env>\nworkspace_root: /home/u/proj\nactive_terminal_cwd: /home/u/proj\n</env>\n\nsay hello");
  // No raw HTML from the model: the tag stays text; a link goes to the opener.
  expect($(".ai-mini .ai-msg-assistant img")).toBeNull();
  const link = $<HTMLAnchorElement>(".ai-mini .ai-msg-assistant a")!;
  await act(async () => link.click());
  expect(shell.bridge.calls.find((c) => c.command === "plugin:opener|open_url")?.args).toEqual({ url: "https://example.com/d" });
  await until(() => useChatStore.getState().sessions[0]?.title === "say hello");

  // A long answer, stopped while it streams.
  fake.queue({ text: Array.from({ length: 300 }, (_, i) => `w${i} `), delayMs: 10 });
  await typeAndSend("go on");
  await until(() => fake.chatRequests().length === 2 && $(".ai-stop"));
  await until(() => /w3 /.test($(".ai-mini")?.textContent ?? ""));
  await act(async () => $<HTMLButtonElement>(".ai-stop")!.click());
  await fake.waitFor(() => fake.chatRequests()[1]!.finished);
  expect(fake.chatRequests()[1]!.aborted).toBe(true);
  await until(() => $<HTMLButtonElement>(".ai-send:not(.ai-stop)"));
  expect(useChatStore.getState().agentMeta.status).toBe("idle");
});

test("a slash command is handled in place and plan mode shows in the window", SLOW, async () => {
  // Enter first picks the command from the pop-up, then sends it.
  await typeAndSend("/pl");
  expect($(".ai-chip-command")?.textContent).toContain("/plan");
  await act(async () => {
    $<HTMLTextAreaElement>(".ai-input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  expect($(".wb-toast")?.textContent).toBe("Plan mode on");
  expect($(".ai-plan-strip")?.textContent).toContain("Plan mode· no edits queued");
  expect($<HTMLTextAreaElement>(".ai-input")!.value).toBe("");
  // The command ran: its chip goes, so an empty Enter does not run it again.
  expect($(".ai-chip-command")).toBeNull();
  await act(async () => {
    $<HTMLTextAreaElement>(".ai-input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  expect($(".ai-plan-strip")?.textContent).toContain("Plan mode");
  expect(fake.chatRequests()).toHaveLength(2);
  await act(async () => ($(".ai-plan-strip button") as HTMLButtonElement).click());
  expect($(".ai-plan-strip")).toBeNull();
});

test("the model picker offers the catalogue; a model without its key opens the settings instead", SLOW, async () => {
  await act(async () => $<HTMLButtonElement>(".ai-picker-btn")!.click());
  expect($<HTMLInputElement>(".ai-picker-search")?.placeholder).toBe("Search models, providers, capabilities…");
  expect(document.querySelectorAll(".ai-model")).toHaveLength(45);
  await act(async () => [...document.querySelectorAll<HTMLButtonElement>(".ai-chip")].find((b) => b.textContent?.startsWith("Favorites"))!.click());
  expect($(".ai-picker-empty")?.textContent).toBe("No favorites yet — star a model to pin it here.");
  await act(async () => [...document.querySelectorAll<HTMLButtonElement>(".ai-chip")].find((b) => b.textContent === "All")!.click());
  const anthropic = [...document.querySelectorAll<HTMLButtonElement>(".ai-rail-item")].find((b) => b.textContent === "Anthropic")!;
  expect(anthropic.title).toBe("Anthropic — not configured");
  const opus = [...document.querySelectorAll<HTMLButtonElement>(".ai-model-pick")].find((b) => b.textContent?.startsWith("Claude Opus 4.8"))!;
  await act(async () => opus.click());
  expect(shell.bridge.calls.filter((c) => c.command === "open_settings_window").at(-1)?.args).toEqual({ tab: "models" });
  expect(useChatStore.getState().selectedModelId).toBe("lmstudio-local");
});

test("two approvals, one given, then a new message: the approved command runs, the other is denied, the message is answered", SLOW, async () => {
  const ran: string[] = [];
  shell.bridge
    .on("shell_session_open", () => 7)
    .on("shell_session_run", (c) => {
      ran.push(c.args?.command as string);
      return { stdout: "a\n", stderr: "", exit_code: 0, timed_out: false, truncated: false, cwd_after: "/home/u/proj" };
    });
  await act(async () => void newSession());
  const before = fake.chatRequests().length;
  fake.queue(
    { toolCalls: [{ id: "call_a", name: "bash_run", arguments: { command: "echo a" } }, { id: "call_b", name: "bash_run", arguments: { command: "echo b" } }] },
    { text: "ran the first" },
    { text: "hello there" },
  );
  await typeAndSend("run both");
  const cards = await until(() => {
    const list = document.querySelectorAll<HTMLElement>(".ai-mini .ai-approval");
    return list.length === 2 ? [...list] : null;
  });
  await act(async () => cards![0]!.querySelector<HTMLButtonElement>(".ai-btn-primary")!.click());
  expect(fake.chatRequests().length).toBe(before + 1);
  await typeAndSend("never mind, say hi");
  await until(() => /hello there/.test($(".ai-mini .ai-msg-assistant:last-of-type")?.textContent ?? ""));

  expect(ran).toEqual(["echo a"]);
  const [, cont, next] = fake.chatRequests().slice(before);
  const results = (r: typeof cont) => r!.json.messages.filter((m: { role: string }) => m.role === "tool").map((m: { tool_call_id: string; content: string }) => [m.tool_call_id, m.content])
      .sort();
  expect(results(cont)).toEqual([
    ["call_a", expect.stringContaining('"stdout":"a\\n"')],
    ["call_b", "Not run: a new message was sent instead."],
  ]);
  expect(results(next)).toEqual(results(cont));
  expect(next!.json.messages.at(-1).content).toMatch(/never mind, say hi$/);
  expect($(".ai-mini .ai-notice-error")).toBeNull();
  expect(document.querySelectorAll(".ai-mini .ai-approval")).toHaveLength(0);
  expect($(".ai-mini .ai-tool-denied .ai-tool-why")?.textContent).toBe("Not run: a new message was sent instead.");
  await until(() => $<HTMLButtonElement>(".ai-send:not(.ai-stop)"));
  expect(useChatStore.getState().agentMeta).toMatchObject({ status: "idle", approvalsPending: 0 });
});

test("a request of an earlier turn shows as not answered, and an answer to it changes nothing", SLOW, async () => {
  const id = useChatStore.getState().activeSessionId!;
  const stale = [
    { id: "u1", role: "user", parts: [{ type: "text", text: "write it" }] },
    { id: "a1", role: "assistant", parts: [{ type: "tool-write_file", toolCallId: "call_w", state: "approval-requested", input: { path: "a.md", content: "x" }, approval: { id: "ap-w" } }] },
    { id: "u2", role: "user", parts: [{ type: "text", text: "something else" }] },
  ] as UIMessage[];
  await act(async () => void (getOrCreateChat(id).messages = stale));
  await until(() => $(".ai-mini .ai-tool[data-tool='write_file']"));
  expect($(".ai-mini .ai-approval")).toBeNull();
  expect($(".ai-mini .ai-tool[data-tool='write_file'] .ai-tool-state")?.textContent).toBe("not answered");
  await act(async () => respondToApproval("ap-w", true));
  expect((getOrCreateChat(id).messages[1]!.parts[0] as { state: string }).state).toBe("approval-requested");
  expect(useChatStore.getState().agentMeta.status).toBe("idle");

  // A turn that follows runs with its own status, and the closed window stays closed.
  await act(async () => closeMini());
  const before = fake.chatRequests().length;
  fake.queue({ text: "answered" });
  const seen = new Set<string>();
  const off = useChatStore.subscribe((st) => seen.add(st.agentMeta.status));
  await act(async () => void sendText("go on"));
  await fake.waitFor(() => fake.chatRequests()[before]?.finished);
  await until(() => getOrCreateChat(id).status === "ready" && getOrCreateChat(id).messages.length === 5);
  off();
  expect([...seen]).toContain("streaming");
  expect(seen.has("awaiting-approval")).toBe(false);
  expect(useChatStore.getState().mini.open).toBe(false);
});

test("Attach to Agent from the explorer attaches the file to the composer and opens the panel", SLOW, async () => {
  shell.bridge.on("fs_read_file", (c) =>
    c.args?.path === "/home/u/proj/src/main.ts" ? { kind: "text", content: "export {};\n", size: 11, mtime: 1 } : Promise.reject("not found"),
  );
  await act(async () => useChatStore.setState({ panelOpen: false }));
  const settingsBefore = shell.bridge.calls.filter((c) => c.command === "open_settings_window").length;
  await act(async () => attachToAgent("/home/u/proj/src/main.ts"));
  await until(() => $(".ai-panel:not([hidden]) .ai-attachments .ai-chip-text"));
  expect($(".ai-panel .ai-chip-text")?.textContent).toContain("main.ts");
  expect(shell.bridge.calls.filter((c) => c.command === "open_settings_window")).toHaveLength(settingsBefore);
  await act(async () => $<HTMLButtonElement>(".ai-panel .ai-chip-text button")!.click());
});

test("the chat window's agent switcher lists the built-in and custom personas and sets the one the next turn uses", SLOW, async () => {
  await act(async () => {
    await upsertAgent({ id: "a-mine", name: "Doc writer", description: "", icon: "spark", builtIn: false, instructions: "Write docs." });
    openMini();
  });
  const button = await until(() => $<HTMLButtonElement>(".ai-mini .ai-agent-switch"));
  expect(button!.textContent).toBe("Agent: Coder");
  await act(async () => button!.click());
  const menu = [...document.querySelectorAll(".wb-menu > *")].map((e) => e.textContent);
  expect(menu).toEqual(["Built-in", "Coder●", "Architect", "Code Reviewer", "Security", "Designer", "Custom", "Doc writer"]);
  await act(async () => [...document.querySelectorAll<HTMLButtonElement>(".wb-menu .wb-menuitem")].find((b) => b.textContent === "Doc writer")!.click());
  await until(() => $(".ai-mini .ai-agent-switch")?.textContent === "Agent: Doc writer");
  const before = fake.chatRequests().length;
  fake.queue({ text: "ok" });
  await typeAndSend("document it");
  await fake.waitFor(() => fake.chatRequests().length > before);
  expect(fake.chatRequests()[before]!.json.messages[0].content).toContain("## ACTIVE AGENT — Doc writer\nWrite docs.");
  await until(() => $<HTMLButtonElement>(".ai-send:not(.ai-stop)"));
});
