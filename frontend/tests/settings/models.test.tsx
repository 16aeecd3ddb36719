// The Models page against the in-memory shell and a keychain of its own: keys saved, refused,
// masked and removed; the model menus; custom endpoints; the server probe and voice input.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { PROVIDER_IDS, useAiKeys } from "../../src/assistant";
import { maskKey, ProbeButton } from "../../src/settings/probe";
import { installMemoryBridge } from "../memory-bridge";
import { flush, type FakeShell } from "../shell-fakes";
import { $, button, choose, click, leave, mountSettings, press, row, typeText } from "./mount";

test.each([
  ["", ""],
  ["abcd", "••••"],
  ["12345678", "••••••••"],
  ["sk-123456789", "sk-1••••••••6789"],
])("the key %j shows as %j", (key, shown) => expect(maskKey(key)).toBe(shown));

describe("Test", () => {
  test.each<[string, () => unknown, string]>([
    ["a server that answers", () => 200, "Reachable — server responded."],
    ["no answer", () => 0, "Could not reach the server."],
    ["a refused probe", () => Promise.reject("blocked"), "Could not reach the server."],
  ])("%s", async (_what, answer, shown) => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const bridge = installMemoryBridge().on("lm_ping", () => held.then(answer));
    const el = document.body.appendChild(document.createElement("div"));
    const root = createRoot(el);
    await act(async () => root.render(<ProbeButton baseUrl="http://127.0.0.1:1234/v1" />));
    await click(button(el, "Test"));
    expect(el.textContent).toBe("TestTesting…");
    await act(async () => {
      release();
      await flush();
    });
    expect(el.textContent).toBe(`Test${shown}`);
    expect(bridge.calls.map((c) => c.args)).toEqual([{ baseUrl: "http://127.0.0.1:1234/v1" }]);
    act(() => root.unmount());
    el.remove();
  });
});

// ---- the page, with a keychain

let secrets: Map<string, string>;
let failSet: ((password: string) => string) | null;
beforeEach(() => {
  secrets = new Map();
  failSet = null;
  useAiKeys.setState({ loaded: false, apiKeys: Object.fromEntries(PROVIDER_IDS.map((id) => [id, null])) as never, customEndpointKeys: {} });
});
afterEach(() => vi.restoreAllMocks());

const keychain = (shell: FakeShell) =>
  shell.bridge
    .on("secrets_get_all", (c) => (c.args?.accounts as string[]).map((a) => secrets.get(a) ?? null))
    .on("secrets_get", (c) => secrets.get(c.args?.account as string) ?? null)
    .on("secrets_set", (c) => {
      if (failSet) return Promise.reject(failSet(c.args?.password as string));
      secrets.set(c.args?.account as string, c.args?.password as string);
      return null;
    })
    .on("secrets_delete", (c) => void secrets.delete(c.args?.account as string));

const models = (seed: Record<string, unknown> = {}) => mountSettings("models", seed, keychain);

async function addProvider(el: HTMLElement, label: string) {
  await click(button(el, "Add provider"));
  await click(button($(el, ".wb-menu"), label));
}

const card = (el: HTMLElement, title: string) => {
  const found = [...el.querySelectorAll<HTMLElement>(".st-card")].find((c) => c.querySelector(".st-card-title")?.textContent === title);
  if (!found) throw new Error(`no card ${title}`);
  return found;
};
const options = (select: HTMLSelectElement) => [...select.querySelectorAll("option")].map((o) => `${(o.parentElement as HTMLOptGroupElement).label ?? ""}/${o.text}${o.disabled ? " (off)" : ""}`);

describe("the Models page", () => {
  test("shows Loading… until the keys are in, and the empty list without providers", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const { el } = await mountSettings("models", {}, (shell) => keychain(shell).on("secrets_get_all", () => held.then(() => [])));
    expect(el.textContent).toContain("Loading…");
    await act(async () => {
      release();
      await flush();
    });
    expect(el.textContent).not.toContain("Loading…");
    expect($(el, ".st-empty").textContent).toBe('No providers connected yet.Click "Add provider" to connect a cloud or local model source.');
    expect(($(row(el, "Chat model"), "select") as HTMLSelectElement).disabled).toBe(true);
  });

  test("a key is refused when empty or of the wrong form, saved into the keychain, masked, and removed", async () => {
    const { el, shell } = await models();
    await addProvider(el, "OpenAI");
    const openai = card(el, "OpenAI");
    const box = $(openai, "input") as HTMLInputElement;
    expect(box.type).toBe("password");
    await click(button(openai, "Save"));
    expect(openai.textContent).toContain("Enter your API key.");
    await typeText(box, "abc-123");
    await click(button(openai, "Save"));
    expect(openai.textContent).toContain('OpenAI keys start with "sk-".');
    expect(shell.bridge.calls.some((c) => c.command === "secrets_set")).toBe(false);

    await typeText(box, " sk-test-1234567890 ");
    await press(box, "Enter");
    expect(secrets.get("openai-api-key")).toBe("sk-test-1234567890");
    expect(shell.bridge.calls.find((c) => c.command === "secrets_set")?.args).toEqual({ service: "vorn-ai", account: "openai-api-key", password: "sk-test-1234567890" });
    expect(shell.emitted.map((e) => e.event)).toContain("vorn://ai-keys-changed");
    expect($(card(el, "OpenAI"), ".st-masked").textContent).toBe("sk-t••••••••7890");

    // The chat model menu now offers OpenAI's models.
    const chat = $(row(el, "Chat model"), "select") as HTMLSelectElement;
    expect(chat.disabled).toBe(false);
    expect(options(chat)).toContain("OpenAI/GPT-5.4 nano");
    await choose(chat, "gpt-5.4-nano");

    await click(button(card(el, "OpenAI"), "Replace"));
    await press($(card(el, "OpenAI"), "input"), "Escape");
    expect($(card(el, "OpenAI"), ".st-masked").textContent).toBe("sk-t••••••••7890");
    await click(button(card(el, "OpenAI"), "Remove provider"));
    expect(secrets.has("openai-api-key")).toBe(false);
    expect(el.querySelector(".st-card")).toBeNull();
  });

  test("a store failure is shown without the key, and the key is never logged", async () => {
    const logged = [vi.spyOn(console, "error"), vi.spyOn(console, "log"), vi.spyOn(console, "warn")];
    const { el } = await models();
    failSet = (password) => `Platform secure storage failure: refused ${password}`;
    await addProvider(el, "Anthropic");
    const anthropic = card(el, "Anthropic");
    await typeText($(anthropic, "input") as HTMLInputElement, "sk-ant-secret-000111");
    await click(button(anthropic, "Save"));
    expect($(anthropic, ".st-card-error").textContent).toBe("Failed to save: Platform secure storage failure: refused ••••");
    expect(el.textContent).not.toContain("secret-000111");
    for (const spy of logged) expect(JSON.stringify(spy.mock.calls)).not.toContain("secret-000111");
  });

  test("completion lists the fast models, configured local servers and complete endpoints; models of providers not connected cannot be picked", async () => {
    secrets.set("cerebras-api-key", "csk-1234567890");
    const endpoint = { id: "e1", name: "Box", baseURL: "http://127.0.0.1:9000/v1", modelId: "qwen", contextLimit: 128000 };
    const { el, stored } = await models({ autocompleteEnabled: true, ollamaModelId: "llama3", customEndpoints: [endpoint], shortcuts: {} });
    const menu = $(row(el, "Autocomplete"), "select") as HTMLSelectElement;
    const shown = options(menu);
    expect(shown).toEqual(expect.arrayContaining(["Cerebras/GPT-OSS 120B", "Ollama/Ollama", "OpenAI Compatible/qwen", "Groq (not connected)/GPT-OSS 20B (off)"]));
    expect(shown.indexOf("OpenAI Compatible/qwen")).toBeLessThan(shown.indexOf("Groq (not connected)/GPT-OSS 20B (off)"));
    await choose(menu, "ollama\n");
    expect([stored().autocompleteProvider, stored().autocompleteModelId]).toEqual(["ollama", ""]);
    await choose(menu, "openai-compatible\ncompat-e1");
    expect([stored().autocompleteProvider, stored().autocompleteModelId]).toEqual(["openai-compatible", "compat-e1"]);
    expect([...($(row(el, "Trigger"), "select") as HTMLSelectElement).options].map((o) => o.text)).toEqual(["Automatic (as you type)", "Manual (Alt\\)"]);
  });

  test("with autocomplete on a provider whose key is missing, the page says so", async () => {
    const { el } = await models({ autocompleteEnabled: true });
    expect(el.textContent).toContain("Cerebras isn't connected — add it below.");
  });

  test("a custom endpoint is added open, edited, and removed with its key and its model from the lists", async () => {
    const { el, stored } = await models();
    await addProvider(el, "OpenAI Compatible");
    const [endpoint] = stored().customEndpoints as { id: string }[];
    expect(endpoint).toMatchObject({ name: "", baseURL: "", modelId: "", contextLimit: 128000 });
    expect(endpoint?.id).toMatch(/^[a-z0-9]{8}$/);
    const id = endpoint?.id as string;
    const box = () => $(el, `[data-endpoint="${id}"]`);
    expect($(box(), ".st-fold").getAttribute("aria-expanded")).toBe("true");
    await typeText($(row(box(), "Base URL"), "input") as HTMLInputElement, " http://127.0.0.1:9000/v1 ");
    await leave($(row(box(), "Base URL"), "input"));
    await typeText($(row(box(), "Model ID"), "input") as HTMLInputElement, "qwen");
    await leave($(row(box(), "Model ID"), "input"));
    const limit = $(row(box(), "Context limit"), "input") as HTMLInputElement;
    await typeText(limit, "500");
    await leave(limit);
    expect(limit.value).toBe("128000");
    expect(stored().customEndpoints).toEqual([{ id, name: "", baseURL: "http://127.0.0.1:9000/v1", modelId: "qwen", contextLimit: 128000 }]);
    expect(box().textContent).toContain("Connected");
    const key = $(row(box(), "API key"), "input") as HTMLInputElement;
    await typeText(key, "endpoint-key");
    await leave(key);
    expect(secrets.get(`compat-${id}-api-key`)).toBe("endpoint-key");

    await act(async () => {
      await import("../../src/prefs/store").then((m) => Promise.all([m.setPref("favoriteModelIds", [`compat-${id}`, "gpt-5.4-mini"]), m.setPref("recentModelIds", ["gpt-5.4-mini", `compat-${id}`])]));
    });
    await click(button(box(), "Remove endpoint"));
    expect(secrets.has(`compat-${id}-api-key`)).toBe(false);
    expect([stored().customEndpoints, stored().favoriteModelIds, stored().recentModelIds]).toEqual([[], ["gpt-5.4-mini"], ["gpt-5.4-mini"]]);
    expect(el.querySelector("[data-endpoint]")).toBeNull();
  });

  test("a local server's card tests its address and stores its model id; removing it clears the id", async () => {
    const { el, stored, shell } = await mountSettings("models", { lmstudioModelId: "qwen" }, (s) => keychain(s).on("lm_ping", () => 200));
    const lm = card(el, "LM Studio");
    await click(button(lm, "Test"));
    expect(shell.bridge.calls.find((c) => c.command === "lm_ping")?.args).toEqual({ baseUrl: "http://localhost:1234/v1" });
    expect(lm.textContent).toContain("Reachable — server responded.");
    await click(button(lm, "Remove provider"));
    expect(stored().lmstudioModelId).toBe("");
    expect(el.querySelector(".st-card")).toBeNull();
  });
});

test("the window opened on the connections tab shows Models; voice input shows the box of its provider", async () => {
  const { el, stored } = await models();
  expect($(el, ".st-page-head h1").textContent).toBe("Models");
  await choose($(row(el, "Provider"), "select") as HTMLSelectElement, "groq");
  expect(($(row(el, "Model"), "input") as HTMLInputElement).value).toBe("whisper-large-v3-turbo");
  await choose($(row(el, "Provider"), "select") as HTMLSelectElement, "whispercpp");
  expect(($(row(el, "Base URL"), "input") as HTMLInputElement).value).toBe("http://127.0.0.1:8080");
  expect(stored().sttProvider).toBe("whispercpp");
});
