import type { UIMessage } from "ai";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import {
  assembleMessage,
  displayUserText,
  expandSnippets,
  hashQuery,
  matchFiles,
  mentionQuery,
  parseSlashCommand,
  pickCommandText,
  pickSnippetText,
  type Attachment,
  type Draft,
} from "../../src/assistant/chat/compose";
import { dropAllChatsForTests, getOrCreateChat, liveChatIds } from "../../src/assistant/chat/live";
import { handleFromName, type Snippet } from "../../src/assistant/chat/snippets";
import { NEW_CHAT, SESSIONS_FILE, resetSessionsFileForTests, sessionTitle } from "../../src/assistant/chat/sessions";
import {
  attachSelection,
  deleteSession,
  flushPendingSaves,
  followEndpointRemoval,
  hydrateSessions,
  persistMessages,
  resetChatStoreForTests,
  respondToApproval,
  setSelectedModelId,
  switchSession,
  useChatStore,
} from "../../src/assistant/chat/store";
import { manualClock, setClock } from "../../src/lib/clock";
import { resetWorkbenchForTests, wb } from "../../src/workbench/store";
import { initPrefs, prefs, resetPrefsStateForTests, usePrefs } from "../../src/prefs/state";
import { resetPrefsStoreForTests } from "../../src/prefs/store";
import { flush, installFakeShell, until, type FakeShell } from "../shell-fakes";

const userMsg = (text: string, id = "m1"): UIMessage => ({ id, role: "user", parts: [{ type: "text", text }] });


describe("session titles", () => {
  test.each<[string, UIMessage[], string]>([
    ["the first line, trimmed", [userMsg("  fix the build\nthen run tests")], "fix the build"],
    ["only a selection block keeps the default", [userMsg('<selection source="terminal">\nls -la\n</selection>')], NEW_CHAT],
    ["blocks are taken out first", [userMsg('<file name="a.ts" mediaType="text/plain">\nx\n</file>\n\nexplain this')], "explain this"],
    ["the first message that says something", [userMsg("<terminal-context id=\"1\">x</terminal-context>", "a"), userMsg("second", "b")], "second"],
    ["40 characters and an ellipsis", [userMsg("x".repeat(45))], `${"x".repeat(40)}…`],
    ["assistant text does not count", [{ id: "a", role: "assistant", parts: [{ type: "text", text: "hello" }] }], NEW_CHAT],
    ["a slash command by its name", [userMsg('<vorn-command name="init" />\n\nScan this workspace and write a VORN.md file')], "/init"],
    ["snippet blocks are taken out", [userMsg('<snippet name="review-checklist">\n- tests\n</snippet>\n\nfix the login form')], "fix the login form"],
    ["only a snippet keeps the default", [userMsg('<snippet name="x">\nbody\n</snippet>')], NEW_CHAT],
  ])("%s", (_n, messages, title) => {
    expect(sessionTitle(messages)).toBe(title);
  });
});

describe("slash commands and snippets", () => {
  const env = () => {
    const e = { planMode: false, setPlanMode: (on: boolean) => (e.planMode = on) };
    return e;
  };
  const review: Snippet = { id: "sn-1", handle: "review-checklist", name: "Review checklist", description: "", content: "- tests\n- docs" };

  test("/plan toggles; /plan exit and off turn it off", () => {
    const e = env();
    expect(parseSlashCommand("/plan", e)).toEqual({ kind: "handled", toast: "Plan mode on" });
    expect(e.planMode).toBe(true);
    expect(parseSlashCommand("  /plan  ", e)).toEqual({ kind: "handled", toast: "Plan mode off" });
    e.planMode = true;
    expect(parseSlashCommand("/plan exit", e)).toEqual({ kind: "handled", toast: "Plan mode off" });
    expect(parseSlashCommand("/plan off", e)).toMatchObject({ toast: "Plan mode off" });
    expect(e.planMode).toBe(false);
  });

  test("commands by either prefix; other names are no command", () => {
    const e = env();
    expect(parseSlashCommand("/claude-code", e)).toEqual({ kind: "handled", toast: "Usage: /claude-code <request>" });
    const cc = parseSlashCommand("#claude-code  add   a test ", e);
    expect(cc).toMatchObject({ kind: "send-prompt", name: "claude-code" });
    expect((cc as { prompt: string }).prompt).toContain("<request>\nadd a test\n</request>");
    expect(parseSlashCommand("/init", e)).toMatchObject({ kind: "send-prompt", name: "init" });
    expect(parseSlashCommand("/deploy now", e)).toEqual({ kind: "none" });
    expect(parseSlashCommand("#review-checklist fix", e)).toEqual({ kind: "none" });
  });

  test("#handle expands a known snippet once; unknown ones stay", () => {
    expect(expandSnippets("#review-checklist fix #foo and #REVIEW-checklist  \nnext", [review])).toEqual({ body: "fix #foo and\nnext", used: [review] });
    expect(expandSnippets("me#review-checklist", [review]).used).toEqual([]);
  });

  test("handles from names", () => {
    expect(handleFromName("  My  Review: list!! ")).toBe("my-review-list");
    expect(handleFromName("--A__b--")).toBe("ab");
  });

  const draft = (d: Partial<Draft>): Draft => ({ text: "", attachments: [], pickedSnippets: [], pickedCommands: [], ...d });
  const textOf = (a: ReturnType<typeof assembleMessage>) => (a.kind === "send" ? (a.parts[0] as { text: string }).text : null);

  test("a message: command marker, snippets, selections, files, then the body", () => {
    const sel: Attachment = { id: "sel-1", name: "Terminal selection", kind: "selection", mediaType: "text/plain", text: "$ make\nerror", size: 12, source: "terminal" };
    const file: Attachment = { id: "a.ts-3-1", name: "a.ts", kind: "text", mediaType: "text/typescript", text: "let a", size: 5 };
    const img: Attachment = { id: "p.png-9-1", name: "p.png", kind: "image", mediaType: "image/png", url: "data:image/png;base64,AA==", size: 9 };
    const a = assembleMessage(draft({ text: "#review-checklist fix", attachments: [sel, file, img], pickedSnippets: [review] }), [review], env());
    expect(textOf(a)).toBe(
      '<snippet name="review-checklist">\n- tests\n- docs\n</snippet>\n\n<selection source="terminal">\n$ make\nerror\n</selection>\n\n<file name="a.ts" mediaType="text/typescript">\nlet a\n</file>\n\nfix',
    );
    expect(a.kind === "send" && a.parts[1]).toEqual({ type: "file", mediaType: "image/png", url: "data:image/png;base64,AA==", filename: "p.png" });
    const init = assembleMessage(draft({ text: "please", pickedCommands: [{ name: "init", label: "" }] }), [], env());
    expect(textOf(init)?.startsWith('<vorn-command name="init" />\n\nScan this workspace')).toBe(true);
    expect(assembleMessage(draft({ text: "/plan" }), [], env())).toEqual({ kind: "handled", toast: "Plan mode on" });
  });

  test("sent messages show chips for the command and the blocks", () => {
    expect(displayUserText('<vorn-command name="init" />\n\n<selection source="editor">\na\nb\n</selection>\n\n<snippet name="x">\nc\n</snippet>\n\nthe rest')).toEqual({
      chips: [
        { kind: "command", label: "/init" },
        { kind: "selection", label: "Editor selection · 2 lines" },
        { kind: "snippet", label: "#x" },
      ],
      text: "the rest",
    });
  });
});

describe("pop-up queries", () => {
  test.each<[string, number | undefined, { start: number; query: string } | null]>([
    ["look at @src/ma", undefined, { start: 8, query: "src/ma" }],
    ["@", undefined, { start: 0, query: "" }],
    ["me@host", undefined, null],
    ["@src now", undefined, null],
    ["@src now", 4, { start: 0, query: "src" }],
  ])("@ in %j", (text, caret, q) => {
    expect(mentionQuery(text, caret ?? text.length)).toEqual(q);
  });

  test("# and / queries, and what picking does to the text", () => {
    expect(hashQuery("fix #Rev", 8)).toEqual({ start: 4, prefix: "#", query: "rev" });
    expect(hashQuery("/pl", 3)).toEqual({ start: 0, prefix: "/", query: "pl" });
    expect(hashQuery("a/b", 3)).toBeNull();
    expect(hashQuery("#a.b", 4)).toBeNull();
    expect(pickSnippetText("fix #rev", { start: 4 }, 8, "review-checklist")).toEqual({ text: "fix #review-checklist ", caret: 22 });
    expect(pickSnippetText("#rev now", { start: 0 }, 4, "review")).toEqual({ text: "#review now", caret: 7 });
    expect(pickCommandText("/pl   rest", { start: 0 }, 3)).toEqual({ text: "rest", caret: 0 });
  });

  test("file matches: case-insensitive, the first 30", () => {
    const files = Array.from({ length: 40 }, (_, i) => `src/File${i}.ts`);
    expect(matchFiles(files, "")).toHaveLength(30);
    expect(matchFiles(files, "file3")).toEqual(["src/File3.ts", "src/File30.ts", "src/File31.ts", "src/File32.ts", "src/File33.ts", "src/File34.ts", "src/File35.ts", "src/File36.ts", "src/File37.ts", "src/File38.ts", "src/File39.ts"]);
  });
});

describe("the chat store", () => {
  let shell: FakeShell;
  const clock = manualClock(1_700_000_000_000);
  beforeEach(async () => {
    setClock(clock);
    resetChatStoreForTests();
    resetSessionsFileForTests();
    resetPrefsStoreForTests();
    resetPrefsStateForTests();
    dropAllChatsForTests();
    shell = installFakeShell({
      [SESSIONS_FILE]: {
        sessions: [{ id: "s-old", title: "old work", createdAt: 1, updatedAt: 1 }],
        activeId: "s-old",
        "messages:s-old": [userMsg("old work")],
      },
    });
    await initPrefs();
  });
  afterEach(() => setClock(null));
  const file = () => shell.files.get(SESSIONS_FILE)!;

  test("hydration puts a new chat in front unless the first one is one", async () => {
    await hydrateSessions();
    const st = useChatStore.getState();
    expect(st.sessions.map((s) => s.title)).toEqual([NEW_CHAT, "old work"]);
    expect(st.activeSessionId).toMatch(/^s-[0-9a-z]+-[0-9a-z]{6}$/);
    await flush();
    expect(file().get("activeId")).toBe(st.activeSessionId);
    expect((file().get("sessions") as unknown[]).length).toBe(2);
  });

  test("messages are saved 300 ms after the last change, and the title follows the first words", async () => {
    await hydrateSessions();
    const id = useChatStore.getState().activeSessionId!;
    persistMessages(id, [userMsg("  fix the build\nthen run tests")]);
    clock.advance(200);
    persistMessages(id, [userMsg("  fix the build\nthen run tests")]);
    clock.advance(299);
    await flush();
    expect(file().has(`messages:${id}`)).toBe(false);
    clock.advance(1);
    await flush();
    expect(file().get(`messages:${id}`)).toEqual([userMsg("  fix the build\nthen run tests")]);
    expect(useChatStore.getState().sessions[0]!.title).toBe("fix the build");
    persistMessages(id, [userMsg("something else")]);
    expect(useChatStore.getState().sessions[0]!.title).toBe("fix the build");
    flushPendingSaves();
    await flush();
    expect(file().get(`messages:${id}`)).toEqual([userMsg("something else")]);
  });

  test("switching reads the stored messages for the chat to come; deleting the last session leaves a fresh one", async () => {
    await hydrateSessions();
    await switchSession("s-old");
    expect(useChatStore.getState().activeSessionId).toBe("s-old");
    expect(getOrCreateChat("s-old").messages).toEqual([userMsg("old work")]);
    await switchSession("s-nope");
    expect(useChatStore.getState().activeSessionId).toBe("s-old");
    for (const s of useChatStore.getState().sessions) deleteSession(s.id);
    const st = useChatStore.getState();
    expect(st.sessions.map((s) => s.title)).toEqual([NEW_CHAT]);
    expect(st.activeSessionId).toBe(st.sessions[0]!.id);
    await flush();
    expect(file().has("messages:s-old")).toBe(false);
  });

  // The mounted chat view makes the active session's chat as soon as the session is active.
  const followActive = () => {
    const seen: [string, UIMessage[]][] = [];
    const off = useChatStore.subscribe((s, prev) => {
      const id = s.activeSessionId;
      if (id && id !== prev.activeSessionId) seen.push([id, getOrCreateChat(id).messages]);
    });
    return { seen, off };
  };
  const selectionOnly: UIMessage[] = [userMsg('<selection source="terminal">\nls -la\n</selection>', "sel"), { id: "a1", role: "assistant", parts: [{ type: "text", text: "a listing" }] }];

  test.each<[string, () => Promise<void>, string]>([
    [
      "a first session still titled New chat, restored",
      async () => {
        file().set("sessions", [{ id: "s-sel", title: NEW_CHAT, createdAt: 1, updatedAt: 1 }, { id: "s-old", title: "old work", createdAt: 1, updatedAt: 1 }]);
        file().set("messages:s-sel", selectionOnly);
        await hydrateSessions();
      },
      "s-sel",
    ],
    [
      "the next session after the active one is deleted",
      async () => {
        await hydrateSessions();
        await deleteSession(useChatStore.getState().activeSessionId!);
      },
      "s-old",
    ],
  ])("%s is active only with its stored messages in memory, and a send keeps them", async (_n, steps, id) => {
    const { seen, off } = followActive();
    await steps();
    off();
    const stored = structuredClone(file().get(`messages:${id}`));
    expect(useChatStore.getState().activeSessionId).toBe(id);
    expect(seen.at(-1)).toEqual([id, stored]);
    getOrCreateChat(id).messages = [...getOrCreateChat(id).messages, userMsg("and more", "m9")];
    flushPendingSaves();
    await flush();
    expect(file().get(`messages:${id}`)).toEqual([...(stored as UIMessage[]), userMsg("and more", "m9")]);
  });

  test("of two switches made at once the later one wins, each with its messages", async () => {
    file().set("sessions", [{ id: "s-a", title: "a", createdAt: 1, updatedAt: 1 }, { id: "s-old", title: "old work", createdAt: 1, updatedAt: 1 }]);
    file().set("messages:s-a", [userMsg("a")]);
    await hydrateSessions();
    const { seen, off } = followActive();
    await Promise.all([switchSession("s-a"), switchSession("s-old")]);
    off();
    expect(useChatStore.getState().activeSessionId).toBe("s-old");
    expect(seen).toEqual([["s-old", [userMsg("old work")]]]);
  });

  describe("reviews belong to their session", () => {
    const editPart = (id: string) => ({
      type: "tool-edit",
      toolCallId: `c-${id}`,
      state: "approval-requested",
      input: { path: "/w/f.txt", old_string: "b", new_string: "B" },
      approval: { id },
    });
    const waiting = (id: string): UIMessage[] => [userMsg("fix f"), { id: `a-${id}`, role: "assistant", parts: [editPart(id)] as never }];
    const diffTabs = () => wb().tabs.tabs.filter((t) => t.kind === "ai-diff").map((t) => [t.approvalId, t.status]);
    const partOf = (session: string) => getOrCreateChat(session).messages.at(-1)!.parts[0] as { state: string; approval: { approved?: boolean } };
    beforeEach(async () => {
      resetWorkbenchForTests();
      shell.bridge.on("fs_read_file", () => ({ kind: "text", content: "a\nb\n", size: 4, mtime: 1 }));
      file().set("sessions", [{ id: "s-a", title: "a", createdAt: 1, updatedAt: 1 }, { id: "s-old", title: "old work", createdAt: 1, updatedAt: 1 }]);
      file().set("messages:s-a", waiting("ap-a"));
      await hydrateSessions();
      await switchSession("s-a");
      getOrCreateChat("s-a");
      for (let i = 0; i < 5; i++) await flush();
    });

    test("a session's request opens its tab, whose Accept answers that session with another in front", async () => {
      expect(diffTabs()).toEqual([["ap-a", "pending"]]);
      await switchSession("s-old");
      getOrCreateChat("s-old");
      await respondToApproval("ap-a", true, "s-a");
      expect(partOf("s-a")).toMatchObject({ state: "approval-responded", approval: { approved: true } });
      await until(() => diffTabs()[0]?.[1] !== "pending");
      expect(diffTabs()).toEqual([["ap-a", "applying"]]);
    });

    test("deleting a session rejects its waiting reviews, and the tab says so", async () => {
      await switchSession("s-old");
      await deleteSession("s-a");
      expect(diffTabs()).toEqual([["ap-a", "rejected"]]);
    });
  });

  test("a ninth live chat evicts the least recently used, never the active session's", async () => {
    await hydrateSessions();
    const active = useChatStore.getState().activeSessionId!;
    for (const id of ["s-1", "s-2", active, "s-3", "s-4", "s-5", "s-6", "s-7"]) getOrCreateChat(id);
    getOrCreateChat("s-8");
    expect(liveChatIds()).toEqual(["s-2", active, "s-3", "s-4", "s-5", "s-6", "s-7", "s-8"]);
    getOrCreateChat("s-2"); // used again: the newest
    getOrCreateChat("s-9");
    // The active session's chat is now the oldest: it stays, and so does the one over the limit.
    expect(liveChatIds()).toEqual([active, "s-3", "s-4", "s-5", "s-6", "s-7", "s-8", "s-2", "s-9"]);
  });

  test("recent models keep five, newest first; picking the first again writes nothing", async () => {
    const writes = () => shell.emitted.filter((e) => e.event === "vorn://prefs-changed").length;
    for (const m of ["gpt-5.6", "gpt-5.5", "grok-4.3", "gpt-4.1-mini", "qwen-3-32b", "claude-opus-4-8"]) {
      setSelectedModelId(m);
      await flush();
    }
    expect(prefs().recentModelIds).toEqual(["claude-opus-4-8", "qwen-3-32b", "gpt-4.1-mini", "grok-4.3", "gpt-5.5"]);
    const before = writes();
    setSelectedModelId("claude-opus-4-8");
    await flush();
    expect(writes()).toBe(before);
    setSelectedModelId(null);
    expect(useChatStore.getState().selectedModelId).toBe("gpt-5.4-mini");
  });

  test("removing the chat's endpoint selects the first remaining endpoint's model, else the default", async () => {
    await initPrefs();
    const ep = (id: string) => ({ id, name: id, baseURL: "http://127.0.0.1:1/v1", modelId: "m", contextLimit: 8000 });
    usePrefs.setState({ customEndpoints: [ep("a"), ep("b"), ep("c")] });
    const off = followEndpointRemoval();
    setSelectedModelId("compat-b");
    usePrefs.setState({ customEndpoints: [ep("a"), ep("c")] });
    expect(useChatStore.getState().selectedModelId).toBe("compat-a");
    // Another endpoint going leaves the choice alone, and so does any change for a catalogue model.
    usePrefs.setState({ customEndpoints: [ep("a")] });
    expect(useChatStore.getState().selectedModelId).toBe("compat-a");
    usePrefs.setState({ customEndpoints: [] });
    expect(useChatStore.getState().selectedModelId).toBe("gpt-5.4-mini");
    setSelectedModelId("grok-4.3");
    usePrefs.setState({ customEndpoints: [ep("z")] });
    expect(useChatStore.getState().selectedModelId).toBe("grok-4.3");
    off();
  });

  test("a terminal selection is redacted before it is queued; the panel opens", () => {
    attachSelection("  export OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwxyz012345  ", "terminal");
    attachSelection("   ", "editor");
    attachSelection("const key = 'x'", "editor");
    const st = useChatStore.getState();
    expect(st.panelOpen).toBe(true);
    expect(st.pendingSelections.map((s) => [s.source, s.text])).toEqual([
      ["terminal", "export OPENAI_API_KEY=<REDACTED>"],
      ["editor", "const key = 'x'"],
    ]);
    expect(st.pendingSelections[0]!.id).toMatch(/^sel-[0-9a-z]+-[0-9a-z]{6}$/);
  });
});
