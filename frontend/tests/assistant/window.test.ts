import { describe, expect, test } from "vitest";

import { aiUsable } from "../../src/assistant/chat/Panel";
import { attachmentForFile, attachmentForPath } from "../../src/assistant/chat/files";
import { agentStatus } from "../../src/assistant/chat/AgentRunBridge";
import { noKeys } from "../../src/assistant/providers/keys";
import { pickerButton, pickerEntries, pickerList, providerRail } from "../../src/assistant/providers/picker";
import { modelEntry } from "../../src/assistant/providers/catalog";
import { LOOPBACK_ONLY, encodeWav, transcribe, voiceBlocked, whisperBase } from "../../src/assistant/voice/stt";
import { clampGeom, defaultGeom, dragged, parseGeom, resized } from "../../src/assistant/window/geometry";
import { estimateContext, formatCost, formatTokens } from "../../src/assistant/window/meter";
import { popupPlace } from "../../src/assistant/window/SelectionPopup";
import { DEFAULTS } from "../../src/prefs/store";
import { installMemoryBridge } from "../memory-bridge";

describe("the floating window's place", () => {
  test("default placement and clamping onto a smaller screen", () => {
    expect(defaultGeom(1600, 1000)).toEqual({ x: 1084, y: 304, w: 500, h: 600 });
    expect(defaultGeom(300, 200)).toEqual({ x: -116, y: -176, w: 400, h: 280 });
    // restored on a smaller screen: inside it, and never below the minimum size
    expect(clampGeom({ x: 1200, y: 700, w: 900, h: 800 }, 800, 600)).toEqual({ x: 0, y: 0, w: 800, h: 600 });
    expect(clampGeom({ x: 1200, y: 700, w: 100, h: 100 }, 800, 600)).toEqual({ x: 400, y: 320, w: 400, h: 280 });
  });

  test.each<[string | null, boolean]>([
    ['{"x":1,"y":2,"w":400,"h":300}', true],
    ['{"x":1,"y":2,"w":"400","h":300}', false],
    ["not json", false],
    [null, false],
  ])("saved geometry %j is used: %s", (raw, ok) => {
    expect(parseGeom(raw) !== null).toBe(ok);
  });

  test("a drag of 3 px does not move the window; 5 px does", () => {
    const g = { x: 100, y: 100, w: 400, h: 300 };
    expect(dragged(g, 3, 0, 1600, 1000, false)).toEqual({ g, moving: false });
    expect(dragged(g, 5, 0, 1600, 1000, false)).toEqual({ g: { ...g, x: 105 }, moving: true });
    // once moving, small travel moves too
    expect(dragged(g, 1, 1, 1600, 1000, true).g).toEqual({ ...g, x: 101, y: 101 });
  });

  test("resizing from the west below the minimum pushes the west edge back; the east edge stays", () => {
    const g = { x: 100, y: 100, w: 450, h: 300 };
    expect(resized(g, "w", 200, 0, 1600, 1000)).toEqual({ x: 150, y: 100, w: 400, h: 300 });
    expect(resized(g, "se", 2000, 2000, 1600, 1000)).toEqual({ x: 100, y: 100, w: 1500, h: 900 });
    expect(resized(g, "nw", -500, -500, 1600, 1000)).toEqual({ x: 0, y: 0, w: 550, h: 400 });
    expect(resized(g, "n", 0, 100, 1600, 1000)).toEqual({ x: 100, y: 120, w: 450, h: 280 });
  });

  test("the ask pop-up sits above the pointer, inside the window", () => {
    expect(popupPlace(500, 400, 1000, 800)).toEqual({ left: 445, top: 368 });
    expect(popupPlace(10, 10, 1000, 800)).toEqual({ left: 8, top: 8 });
    expect(popupPlace(995, 400, 1000, 800).left).toBe(1000 - 110 - 8);
    // A wider button stays inside too; near the pane's top edge it goes below the pointer, not over
    // the tab strip above the pane.
    expect(popupPlace(995, 400, 1000, 800, 26, 140).left).toBe(1000 - 140 - 8);
    expect(popupPlace(500, 100, 1000, 800, 26, 110, 80)).toEqual({ left: 445, top: 112 });
    expect(popupPlace(500, 120, 1000, 800, 26, 110, 80)).toEqual({ left: 445, top: 88 });
  });
});

describe("the context meter", () => {
  test.each<[number, string]>([
    [999, "999"],
    [1234, "1.2k"],
    [9999, "10.0k"],
    [12_345, "12k"],
    [999_999, "1000k"],
    [1_234_567, "1.23M"],
  ])("%d tokens read %s", (n, s) => {
    expect(formatTokens(n)).toBe(s);
  });

  test.each<[number, string]>([
    [0.00123, "$0.0012"],
    [0.93, "$0.930"],
    [12.5, "$12.50"],
  ])("cost %d reads %s", (c, s) => {
    expect(formatCost(c)).toBe(s);
  });

  test("the estimate counts text, reasoning and tool inputs and outputs, rounded up", () => {
    expect(
      estimateContext([
        { id: "1", role: "user", parts: [{ type: "text", text: "abcde" }] },
        {
          id: "2",
          role: "assistant",
          parts: [
            { type: "reasoning", text: "xyz" },
            { type: "tool-read_file", toolCallId: "c", state: "output-available", input: { p: 1 }, output: "ok" },
          ],
        },
      ]),
    ).toBe(Math.ceil((5 + 3 + '{"p":1}'.length + '"ok"'.length) / 4));
  });
});

describe("the model picker's lists", () => {
  const keys = { ...noKeys(), openai: "sk-x" };
  test("the rail: all, the ready providers, custom endpoints, then the rest", () => {
    const rail = providerRail(keys, true);
    expect(rail[0]).toEqual({ id: "all", label: "All providers", ready: true });
    expect(rail.slice(1, 6).map((r) => r.id)).toEqual(["openai", "lmstudio", "mlx", "ollama", "openai-compatible"]);
    expect(rail.filter((r) => !r.ready).map((r) => r.id)).toContain("anthropic");
    expect(providerRail(keys, false).some((r) => r.id === "openai-compatible")).toBe(false);
  });

  test("search over label, hint, description, provider and tags; recent in its own order", () => {
    const entries = pickerEntries([{ id: "e1", name: "Box", baseURL: "http://b/v1", modelId: "qwen", contextLimit: 1000 }]);
    expect(entries).toHaveLength(46);
    const q = { search: "", filter: "all" as const, provider: "all", favorites: ["gpt-5.5"], recent: ["grok-4.3", "gpt-5.5"] };
    expect(pickerList(entries, { ...q, search: "VISION" }).every((m) => m.tags.includes("vision") || /vision/i.test(m.description))).toBe(true);
    expect(pickerList(entries, { ...q, search: "box" }).map((m) => m.id)).toEqual(["compat-e1"]);
    expect(pickerList(entries, { ...q, filter: "recent" }).map((m) => m.id)).toEqual(["grok-4.3", "gpt-5.5"]);
    expect(pickerList(entries, { ...q, filter: "favorites" }).map((m) => m.id)).toEqual(["gpt-5.5"]);
    expect(pickerList(entries, { ...q, provider: "groq" })).toHaveLength(3);
  });

  test("the button names a missing key", () => {
    expect(pickerButton(modelEntry("claude-opus-4-8"), keys)).toEqual({ label: "Claude Opus 4.8", title: "Claude Opus 4.8 — no key configured", warn: true });
    expect(pickerButton(modelEntry("gpt-5.4-mini"), keys)).toEqual({ label: "GPT-5.4 mini", title: "Model: GPT-5.4 mini", warn: false });
  });
});

describe("when the composer is offered", () => {
  test.each<[string, Partial<typeof DEFAULTS>, Record<string, string>, boolean]>([
    ["nothing set", {}, {}, false],
    ["a stored key", {}, { groq: "gsk_1" }, true],
    ["a local model id", { ollamaModelId: "llama3" }, {}, true],
    ["a local base URL cleared", { ollamaModelId: "llama3", ollamaBaseURL: " " }, {}, false],
    ["the legacy endpoint", { openaiCompatibleBaseURL: "http://h/v1", openaiCompatibleModelId: "m" }, {}, true],
    ["a custom endpoint without a model", { customEndpoints: [{ id: "e", name: "", baseURL: "http://h/v1", modelId: "", contextLimit: 1000 }] }, {}, false],
  ])("%s", (_n, p, k, usable) => {
    expect(aiUsable({ ...DEFAULTS, ...p }, { apiKeys: { ...noKeys(), ...k } })).toBe(usable);
  });

  test("agent status from the chat's last turn: its approvals first", () => {
    const waiting = [{ id: "a", role: "assistant" as const, parts: [{ type: "tool-x", toolCallId: "1", state: "approval-requested", input: {}, approval: { id: "ap" } }] }];
    expect(agentStatus(waiting as never, "ready")).toEqual({ status: "awaiting-approval", approvalsPending: 1 });
    // An older turn's unanswered request no longer holds the status once a new message went out.
    const movedOn = [...waiting, { id: "u", role: "user" as const, parts: [{ type: "text", text: "next" }] }];
    expect(agentStatus(movedOn as never, "streaming")).toEqual({ status: "streaming", approvalsPending: 0 });
    expect(agentStatus([...movedOn, { id: "b", role: "assistant", parts: [{ type: "text", text: "done" }] }] as never, "ready")).toEqual({ status: "idle", approvalsPending: 0 });
    expect(agentStatus([], "submitted").status).toBe("thinking");
    expect(agentStatus([], "streaming").status).toBe("streaming");
    expect(agentStatus([], "error").status).toBe("error");
    expect(agentStatus([], "ready").status).toBe("idle");
  });
});

describe("picked files", () => {
  test("a 250,000-byte text file is not attached; a small one and an image are", async () => {
    expect(await attachmentForFile(new File(["x".repeat(250_000)], "big.log", { type: "text/plain" }))).toBeNull();
    expect(await attachmentForFile(new File(["hello"], "a.md", { type: "text/markdown", lastModified: 7 }))).toMatchObject({ id: "a.md-5-7", kind: "text", text: "hello", name: "a.md" });
    expect(await attachmentForFile(new File([new Uint8Array([137, 80])], "p.png", { type: "", lastModified: 1 }))).toMatchObject({ kind: "image", mediaType: "image/png" });
  });

  test("an image dropped from the desktop (a path) is read through a grant of its own and attached as an image", async () => {
    const bridge = installMemoryBridge()
      .on("plugin:media|grant", () => "vorn://localhost/.media/t1")
      .on("plugin:media|revoke", () => null)
      .on("fs_read_file", () => ({ kind: "binary", size: 4 }));
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (url: string) =>
      url === "vorn://localhost/.media/t1" ? new Response(new Uint8Array([137, 80, 78, 71]), { headers: { "content-type": "image/png" } }) : new Response(null, { status: 404 })) as typeof fetch;
    try {
      expect(await attachmentForPath("/home/u/Pictures/Cat.PNG", 200_000)).toEqual({
        id: "path-/home/u/Pictures/Cat.PNG",
        name: "Cat.PNG",
        kind: "image",
        mediaType: "image/png",
        url: "data:image/png;base64,iVBORw==",
        size: 4,
      });
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([
      ["plugin:media|grant", { path: "/home/u/Pictures/Cat.PNG", workspace: null }],
      ["plugin:media|revoke", { url: "vorn://localhost/.media/t1" }],
    ]);
  });
});

describe("voice", () => {
  test.each<[string, string | Error]>([
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080"],
    ["http://127.4.5.6:9000", "http://127.4.5.6:9000"],
    ["http://localhost:8080//", "http://localhost:8080"],
    ["http://[::1]:8080", "http://[::1]:8080"],
    ["http://192.168.1.20:8080", new Error(LOOPBACK_ONLY)],
    ["http://127.0.0.1.nip.io:8080", new Error(LOOPBACK_ONLY)],
    ["not a url", new Error("Invalid Whisper.cpp URL: not a url")],
  ])("Whisper.cpp at %s", (raw, want) => {
    if (want instanceof Error) expect(() => whisperBase(raw)).toThrow(want.message);
    else expect(whisperBase(raw)).toBe(want);
  });

  test("WAV: the 44-byte header, 16-bit samples clamped and scaled by side", () => {
    const wav = encodeWav(new Float32Array([0, 1, -1, 2, -0.5]), 16000);
    const v = new DataView(wav.buffer);
    expect(wav.length).toBe(44 + 10);
    expect(new TextDecoder().decode(wav.slice(0, 4)) + new TextDecoder().decode(wav.slice(8, 16))).toBe("RIFFWAVEfmt ");
    expect([v.getUint32(4, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(34, true), v.getUint32(40, true)]).toEqual([46, 1, 16000, 32000, 16, 10]);
    expect([0, 1, 2, 3, 4].map((i) => v.getInt16(44 + i * 2, true))).toEqual([0, 32767, -32768, 32767, -16384]);
  });

  test("keys, failures and the requests of each provider", async () => {
    const audio = new Blob(["abc"]);
    const s = { sttProvider: "groq" as const, groqSttModel: "whisper-large-v3-turbo", whispercppBaseURL: "http://127.0.0.1:8080" };
    await expect(transcribe(audio, s, noKeys())).rejects.toThrow("Groq API key is not configured");
    await expect(transcribe(audio, { ...s, sttProvider: "openai" }, noKeys())).rejects.toThrow("OpenAI API key is not configured");
    expect(voiceBlocked("groq", noKeys())).toBe("Voice needs a Groq Whisper key");
    expect(voiceBlocked("whispercpp", noKeys())).toBeNull();

    const sent: { url: string; init?: RequestInit }[] = [];
    const answer = (status: number, body: string) =>
      (async (url: RequestInfo | URL, init?: RequestInit) => {
        sent.push({ url: String(url), init });
        return new Response(body, { status, statusText: "Bad Gateway" });
      }) as typeof fetch;
    expect(await transcribe(audio, s, { groq: "gsk_k" }, { fetch: answer(200, " hello world \n") })).toBe("hello world");
    const form = sent[0]!.init!.body as FormData;
    expect([sent[0]!.url, (sent[0]!.init!.headers as Record<string, string>).authorization, form.get("model"), form.get("response_format"), (form.get("file") as File).name]).toEqual([
      "https://api.groq.com/openai/v1/audio/transcriptions",
      "Bearer gsk_k",
      "whisper-large-v3-turbo",
      "text",
      "audio.webm",
    ]);
    await expect(transcribe(audio, s, { groq: "gsk_k" }, { fetch: answer(502, "") })).rejects.toThrow("STT request failed (502): Bad Gateway");
    const local = { ...s, sttProvider: "whispercpp" as const };
    await expect(transcribe(audio, { ...local, whispercppBaseURL: "http://10.0.0.2:8080" }, noKeys(), { localFetch: answer(200, "x") })).rejects.toThrow(LOOPBACK_ONLY);
    expect(await transcribe(audio, local, noKeys(), { localFetch: answer(200, "spoken"), wav: async () => new Uint8Array([1]) })).toBe("spoken");
    expect(sent.at(-1)!.url).toBe("http://127.0.0.1:8080/inference");
    expect(((sent.at(-1)!.init!.body as FormData).get("file") as File).name).toBe("audio.wav");
  });
});
