import type { LanguageModelV3 } from "@ai-sdk/provider";
import { beforeEach, describe, expect, test } from "vitest";

import {
  KEYED_PROVIDERS,
  aiProviders,
  buildConfiguredLanguageModel,
  buildLanguageModel,
  contextLimit,
  deleteProviderKey,
  isConnected,
  loadProviderKeys,
  modelCatalog,
  modelContextLimits,
  modelCost,
  modelEntry,
  modelPrices,
  reloadKeys,
  saveProviderKey,
  useAiKeys,
  type ApiKeys,
  type ProviderId,
} from "../../src/assistant";
import { clearModelCacheForTests } from "../../src/assistant/providers/build";
import { noKeys } from "../../src/assistant/providers/keys";
import { catalogueModelIds } from "../../src/prefs/catalogue";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";

describe("the catalogue", () => {
  test("holds the 45 models the preferences know, in their order, each with a limit", () => {
    expect(modelCatalog.map((m) => m.id)).toEqual(catalogueModelIds);
    expect(modelCatalog.filter((m) => !(m.id in modelContextLimits)).map((m) => m.id)).toEqual([]);
    expect(Object.keys(modelContextLimits).sort()).toEqual([...catalogueModelIds].sort());
    const providers = new Set(aiProviders.map((p) => p.id));
    expect(modelCatalog.filter((m) => !providers.has(m.provider))).toEqual([]);
    for (const m of modelCatalog) {
      for (const v of Object.values(m.capabilities)) expect(v >= 1 && v <= 5).toBe(true);
    }
  });

  test("counts: 12 without temperature, 19 reasoning, 31 priced, none for the unpriced providers", () => {
    expect(modelCatalog.filter((m) => m.supportsTemperature === false)).toHaveLength(12);
    expect(modelCatalog.filter((m) => m.tags.includes("reasoning"))).toHaveLength(19);
    expect(Object.keys(modelPrices)).toHaveLength(31);
    const unpriced = modelCatalog.filter((m) => ["mistral", "cerebras", "groq", "openrouter", "openai-compatible", "lmstudio", "mlx", "ollama"].includes(m.provider));
    expect(unpriced.filter((m) => m.id in modelPrices)).toEqual([]);
    expect(modelCatalog.filter((m) => !(m.id in modelPrices))).toHaveLength(14);
  });

  test("the telling rows", () => {
    expect(modelEntry("gpt-5.4-mini")).toMatchObject({ label: "GPT-5.4 mini", hint: "Fast", description: "Snappy default at low cost.", capabilities: { intelligence: 4, speed: 4, cost: 4 }, tags: ["vision", "tools"] });
    expect(modelEntry("claude-opus-4-8")).toMatchObject({ label: "Claude Opus 4.8", hint: "Best", capabilities: { intelligence: 5, speed: 2, cost: 1 } });
    expect(modelEntry("claude-opus-4-8").tags.sort()).toEqual(["coding", "reasoning", "tools", "vision"]);
    expect(modelEntry("lmstudio-local")).toMatchObject({ label: "LM Studio", hint: "Local", capabilities: { intelligence: 3, speed: 3, cost: 5 }, tags: [] });
    expect(() => modelEntry("gpt-0")).toThrow("Unknown model: gpt-0");
  });

  test("a custom endpoint's entry is built from its settings", () => {
    const ep = { id: "ab12", name: "Box", baseURL: "http://box:8000/v1", modelId: "qwen", contextLimit: 64000 };
    expect(modelEntry("compat-ab12", [ep])).toMatchObject({ provider: "openai-compatible", label: "qwen", hint: "Box", description: "Box — http://box:8000/v1" });
    expect(modelEntry("compat-zz", [ep])).toMatchObject({ label: "Custom endpoint", hint: "Custom endpoint", description: "Custom OpenAI-compatible endpoint" });
  });

  test.each<[string | undefined, number | undefined, number]>([
    [undefined, undefined, 128_000],
    ["compat-ab12", undefined, 128_000],
    ["compat-ab12", 64_000, 64_000],
    ["openai-compatible-custom", 50_000, 50_000],
    ["openai-compatible-custom", undefined, 128_000],
    ["ollama-local", 99_000, 32_000],
    ["grok-4.20-reasoning", undefined, 2_000_000],
    ["claude-haiku-4-5", undefined, 200_000],
    ["claude-sonnet-5", undefined, 1_000_000],
    ["no-such-model", undefined, 128_000],
  ])("context limit of %s (override %s) is %d", (id, override, limit) => {
    expect(contextLimit(id, override)).toBe(limit);
  });

  test.each<[string, [number, number, number], number | null]>([
    // (600k × 0.75 + 400k × 0.075 + 100k × 4.5) / 1M
    ["gpt-5.4-mini", [1_000_000, 400_000, 100_000], 0.93],
    // no cache price: cached input costs the input price
    ["grok-4.3", [1_000_000, 400_000, 0], 1.25],
    // more cached than input counts no uncached input
    ["deepseek-v4-flash", [100, 1_000_000, 0], 0.007],
    ["mistral-large-latest", [1000, 0, 1000], null],
    ["ollama-local", [1000, 0, 1000], null],
  ])("cost on %s of [input, cached, output] %j", (id, [inputTokens, cachedInputTokens, outputTokens], cost) => {
    const got = modelCost(id, { inputTokens, cachedInputTokens, outputTokens });
    if (cost === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(cost, 10);
  });
});

// A vendor that answers every request with an error, recording what it was sent.
function stubVendor() {
  const requests: { url: string; headers: Record<string, string>; body: Record<string, unknown> }[] = [];
  const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => (headers[k] = v));
    requests.push({ url: String(input), headers, body: JSON.parse(String(init?.body ?? "{}")) });
    return new Response(JSON.stringify({ error: { message: "stub" } }), { status: 400, headers: { "content-type": "application/json" } });
  }) as typeof globalThis.fetch;
  return { fetch, requests };
}

async function firstRequest(model: unknown) {
  try {
    await (model as LanguageModelV3).doStream({ prompt: [{ role: "user", content: [{ type: "text", text: "hi" }] }] });
  } catch {
    // the stub vendor refuses every request
  }
}

const keysWith = (k: Partial<ApiKeys>): ApiKeys => ({ ...noKeys(), ...k });

describe("buildLanguageModel", () => {
  beforeEach(() => clearModelCacheForTests());

  const auth = (k: string) => ({ authorization: `Bearer ${k}` });
  test.each<[ProviderId, string, string, Record<string, string>]>([
    ["openai", "openai.responses", "https://api.openai.com/v1/responses", auth("sk-o")],
    ["anthropic", "anthropic.messages", "https://api.anthropic.com/v1/messages", { "x-api-key": "sk-o", "anthropic-dangerous-direct-browser-access": "true" }],
    ["google", "google.generative-ai", "https://generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent?alt=sse", { "x-goog-api-key": "sk-o" }],
    ["xai", "xai.chat", "https://api.x.ai/v1/chat/completions", auth("sk-o")],
    ["cerebras", "cerebras.chat", "https://api.cerebras.ai/v1/chat/completions", auth("sk-o")],
    ["groq", "groq.chat", "https://api.groq.com/openai/v1/chat/completions", auth("sk-o")],
    ["deepseek", "deepseek.chat", "https://api.deepseek.com/v1/chat/completions", auth("sk-o")],
    ["mistral", "mistral.chat", "https://api.mistral.ai/v1/chat/completions", auth("sk-o")],
    ["openrouter", "openrouter.chat", "https://openrouter.ai/api/v1/chat/completions", { ...auth("sk-o"), "x-title": "Vorn", "http-referer": "https://github.com/vorn-studio/vorn-app" }],
    ["lmstudio", "lmstudio.chat", "http://localhost:1234/v1/chat/completions", {}],
    ["mlx", "mlx.chat", "http://127.0.0.1:8080/v1/chat/completions", {}],
    ["ollama", "ollama.chat", "http://localhost:11434/v1/chat/completions", {}],
  ])("%s: %s at its address, with its key where it takes one", async (provider, name, url, headers) => {
    const vendor = stubVendor();
    const model = await buildLanguageModel(provider, keysWith({ [provider]: "sk-o" }), "m", {}, null, { fetch: vendor.fetch });
    expect((model as LanguageModelV3).provider).toBe(name);
    await firstRequest(model);
    expect(vendor.requests).toHaveLength(1);
    const sent = vendor.requests[0]!;
    expect(sent.url).toBe(url);
    expect(sent.headers).toMatchObject(headers);
    if (!("authorization" in headers)) expect(sent.headers.authorization).toBeUndefined();
  });

  test("every OpenAI-compatible factory asks for usage in the stream", async () => {
    for (const provider of ["deepseek", "mistral", "openrouter", "openai-compatible", "lmstudio", "mlx", "ollama"] as const) {
      const vendor = stubVendor();
      const model = await buildLanguageModel(provider, keysWith({ [provider]: "k" }), "m", { openaiCompatibleBaseURL: "http://h/v1" }, null, { fetch: vendor.fetch });
      await firstRequest(model);
      expect([provider, vendor.requests[0]?.body.stream_options]).toEqual([provider, { include_usage: true }]);
    }
  });

  test("the generic endpoint: its own key before the provider's, none at all without either", async () => {
    const urls = { openaiCompatibleBaseURL: "http://h/v1" };
    const cases: [string | null, string | null, string | undefined][] = [
      [null, null, undefined],
      ["prov", null, "Bearer prov"],
      ["prov", "own", "Bearer own"],
    ];
    for (const [providerKey, ownKey, sent] of cases) {
      const vendor = stubVendor();
      await firstRequest(await buildLanguageModel("openai-compatible", keysWith({ "openai-compatible": providerKey }), "m", urls, ownKey, { fetch: vendor.fetch }));
      expect(vendor.requests[0]?.headers.authorization).toBe(sent);
    }
  });

  test("failures name what is missing", async () => {
    await expect(buildLanguageModel("openai", noKeys(), "gpt-5.4-mini")).rejects.toThrow("No API key configured for openai. Open Settings → AI to add one.");
    await expect(buildLanguageModel("openai-compatible", noKeys(), "m", { openaiCompatibleBaseURL: "  " })).rejects.toThrow(
      "OpenAI-compatible provider has no base URL. Set it in Settings → Models.",
    );
    await expect(buildLanguageModel("acme", noKeys(), "m")).rejects.toThrow("No API key configured for acme.");
    await expect(buildLanguageModel("lmstudio", noKeys(), "m").then(() => buildLanguageModel("ollama", noKeys(), "m"))).resolves.toBeTruthy();
  });

  test("the same request gives the same object; another base address a new one", async () => {
    const keys = keysWith({ openai: "sk-a" });
    const a = await buildLanguageModel("openai", keys, "gpt-5.4-mini");
    expect(await buildLanguageModel("openai", keys, "gpt-5.4-mini")).toBe(a);
    expect(await buildLanguageModel("openai", keysWith({ openai: "sk-b" }), "gpt-5.4-mini")).not.toBe(a);
    const l = await buildLanguageModel("lmstudio", noKeys(), "m", { lmstudioBaseURL: "http://localhost:1/v1" });
    expect(await buildLanguageModel("lmstudio", noKeys(), "m", { lmstudioBaseURL: "http://localhost:1/v1" })).toBe(l);
    expect(await buildLanguageModel("lmstudio", noKeys(), "m", { lmstudioBaseURL: "http://localhost:2/v1" })).not.toBe(l);
  });
});

describe("buildConfiguredLanguageModel", () => {
  beforeEach(() => clearModelCacheForTests());

  test.each<[string, Record<string, unknown>, string]>([
    ["lmstudio-local", { lmstudioModelId: " " }, "LM Studio: no model id set. Open Settings → Models and enter the model id loaded in LM Studio."],
    ["mlx-local", {}, "MLX: no model id set. Open Settings → Models and enter the model id served by mlx_lm.server."],
    ["ollama-local", {}, "Ollama: no model id set. Open Settings → Models and enter the model id (e.g. the name from `ollama list`)."],
    ["openai-compatible-custom", {}, "OpenAI-compatible: no model id set. Open Settings → Models."],
    ["openrouter-custom", {}, "OpenRouter: no model id set. Open Settings → Models and enter an OpenRouter model id (e.g. anthropic/claude-sonnet-5)."],
    ["compat-nope", {}, "Custom endpoint not found: nope"],
    ["compat-ab", { customEndpoints: [{ id: "ab", name: "Box", baseURL: "http://b/v1", modelId: "", contextLimit: 1000 }] }, "Box: no model id set. Open Settings → Models."],
    ["gpt-9", {}, "Unknown model: gpt-9"],
  ])("%s fails before any request", async (id, settings, text) => {
    const vendor = stubVendor();
    await expect(buildConfiguredLanguageModel(id, noKeys(), settings, { fetch: vendor.fetch })).rejects.toThrow(text);
    expect(vendor.requests).toEqual([]);
  });

  test("placeholders take the model id from the settings; endpoints their own address and key", async () => {
    const vendor = stubVendor();
    await firstRequest(await buildConfiguredLanguageModel("ollama-local", noKeys(), { ollamaModelId: " llama3 " }, { fetch: vendor.fetch }));
    expect(vendor.requests[0]).toMatchObject({ url: "http://localhost:11434/v1/chat/completions", body: { model: "llama3" } });
    const endpoints = [{ id: "ab", name: "Box", baseURL: "http://box:9/v1", modelId: " qwen ", contextLimit: 1000 }];
    await firstRequest(
      await buildConfiguredLanguageModel("compat-ab", keysWith({ "openai-compatible": "prov" }), { customEndpoints: endpoints, customEndpointKeys: { ab: "own" } }, { fetch: vendor.fetch }),
    );
    expect(vendor.requests[1]).toMatchObject({ url: "http://box:9/v1/chat/completions", body: { model: "qwen" }, headers: { authorization: "Bearer own" } });
  });
});

describe("API keys in the credential store", () => {
  let bridge: MemoryBridge;
  let stored: Map<string, string>;
  beforeEach(() => {
    bridge = installMemoryBridge();
    stored = new Map();
    useAiKeys.setState({ apiKeys: noKeys(), customEndpointKeys: {}, loaded: false });
    bridge
      .on("secrets_get", (c) => stored.get(c.args?.account as string) ?? null)
      .on("secrets_get_all", (c) => (c.args?.accounts as string[]).map((a) => stored.get(a) ?? null))
      .on("secrets_set", (c) => void stored.set(c.args?.account as string, c.args?.password as string))
      .on("secrets_delete", (c) => void stored.delete(c.args?.account as string));
  });

  test("loading asks for every provider that takes a key; empty reads as absent", async () => {
    stored.set("openai-api-key", "sk-1");
    stored.set("groq-api-key", "");
    const keys = await loadProviderKeys();
    expect(bridge.last().args).toEqual({ service: "vorn-ai", accounts: KEYED_PROVIDERS.map((p) => `${p}-api-key`) });
    expect(KEYED_PROVIDERS).toHaveLength(10);
    expect(keys).toMatchObject({ openai: "sk-1", groq: null, lmstudio: null });
    expect(isConnected(keys)).toBe(true);
    expect(isConnected(noKeys())).toBe(false);
  });

  test("a failing bulk read falls back to single reads, each failure absent", async () => {
    stored.set("openai-api-key", "sk-1");
    stored.set("xai-api-key", "xai-2");
    bridge.on("secrets_get_all", () => Promise.reject("locked"));
    bridge.on("secrets_get", (c) => (c.args?.account === "xai-api-key" ? Promise.reject("no") : (stored.get(c.args?.account as string) ?? null)));
    expect(await loadProviderKeys()).toMatchObject({ openai: "sk-1", xai: null });
  });

  test("saving trims and refuses an empty key or a keyless provider", async () => {
    await saveProviderKey("openai", "  sk-abc \n");
    expect(stored.get("openai-api-key")).toBe("sk-abc");
    expect(bridge.calls.at(-1)?.args).toEqual({ event: "vorn://ai-keys-changed", payload: null });
    expect(useAiKeys.getState().apiKeys.openai).toBe("sk-abc");
    await expect(saveProviderKey("openai", "   ")).rejects.toThrow("API key is empty");
    await expect(saveProviderKey("lmstudio", "k")).rejects.toThrow("lmstudio does not use an API key");
  });

  test("a failed delete shows its error and the key that is still stored", async () => {
    stored.set("anthropic-api-key", "sk-ant-1");
    await reloadKeys([]);
    bridge.on("secrets_delete", () => Promise.reject("the keyring is locked"));
    await expect(deleteProviderKey("anthropic")).rejects.toThrow("the keyring is locked");
    expect(useAiKeys.getState().apiKeys.anthropic).toBe("sk-ant-1");
    bridge.on("secrets_delete", (c) => void stored.delete(c.args?.account as string));
    await deleteProviderKey("anthropic");
    expect(useAiKeys.getState().apiKeys.anthropic).toBeNull();
    expect(stored.has("anthropic-api-key")).toBe(false);
  });
});
