// From a model id to a chat-model object the loop can stream from: the provider factories are
// loaded on first use, and built objects are kept for the life of the page.
import type { LanguageModel } from "ai";

import type { CustomEndpoint } from "../../prefs/store";
import { modelById } from "./catalog";
import type { ApiKeys } from "./keys";
import { proxyFetch } from "./proxyFetch";
import {
  COMPATIBLE_VENDOR_URLS,
  LOCAL_DEFAULT_URLS,
  OPENROUTER_HEADERS,
  customEndpointIdOf,
  isCustomModelId,
  needsKey,
  type ProviderId,
} from "./table";

export interface EndpointSettings {
  lmstudioBaseURL?: string;
  mlxBaseURL?: string;
  ollamaBaseURL?: string;
  openaiCompatibleBaseURL?: string;
}

export interface ModelSettings extends EndpointSettings {
  lmstudioModelId?: string;
  mlxModelId?: string;
  ollamaModelId?: string;
  openaiCompatibleModelId?: string;
  openrouterModelId?: string;
  customEndpoints?: readonly CustomEndpoint[];
  customEndpointKeys?: Record<string, string | null>;
}

// Tests reach the vendors through a stub: their own fetch, and base addresses of their own.
export interface BuildOverrides {
  fetch?: typeof fetch;
  baseURL?: string;
}

const cache = new Map<string, LanguageModel>();

export const clearModelCacheForTests = () => cache.clear();

const filled = (v: string | null | undefined) => (v && v.trim() !== "" ? v.trim() : undefined);

// Anthropic answers a page's cross-origin request only when it says so.
const ANTHROPIC_BROWSER_HEADER = { "anthropic-dangerous-direct-browser-access": "true" };

async function build(
  provider: string,
  key: string | undefined,
  modelId: string,
  urls: EndpointSettings,
  customKey: string | undefined,
  o: BuildOverrides,
): Promise<LanguageModel> {
  const base = o.baseURL ? { baseURL: o.baseURL } : {};
  const direct = { apiKey: key, ...base, ...(o.fetch ? { fetch: o.fetch } : {}) };
  const compatible = async (name: string, baseURL: string, apiKey: string | undefined, extra: { headers?: Record<string, string>; fetch?: typeof fetch }) => {
    const { createOpenAICompatible } = await import("@ai-sdk/openai-compatible");
    // Without usage in the stream, proxied servers report nothing and the context meter guesses.
    return createOpenAICompatible({ name, baseURL: o.baseURL ?? baseURL, apiKey, includeUsage: true, ...extra, ...(o.fetch ? { fetch: o.fetch } : {}) }).chatModel(modelId);
  };
  switch (provider) {
    case "openai": {
      const { createOpenAI } = await import("@ai-sdk/openai");
      // The responses API keeps reasoning between steps; requests are sent unstored (see the loop).
      return createOpenAI(direct).responses(modelId);
    }
    case "anthropic": {
      const { createAnthropic } = await import("@ai-sdk/anthropic");
      return createAnthropic({ ...direct, headers: ANTHROPIC_BROWSER_HEADER })(modelId);
    }
    case "google": {
      const { createGoogleGenerativeAI } = await import("@ai-sdk/google");
      return createGoogleGenerativeAI(direct)(modelId);
    }
    case "xai": {
      const { createXai } = await import("@ai-sdk/xai");
      return createXai(direct)(modelId);
    }
    case "cerebras": {
      const { createCerebras } = await import("@ai-sdk/cerebras");
      return createCerebras(direct)(modelId);
    }
    case "groq": {
      const { createGroq } = await import("@ai-sdk/groq");
      return createGroq(direct)(modelId);
    }
    case "deepseek":
    case "mistral":
      return compatible(provider, COMPATIBLE_VENDOR_URLS[provider], key, {});
    case "openrouter":
      return compatible("openrouter", COMPATIBLE_VENDOR_URLS.openrouter, key, { headers: { ...OPENROUTER_HEADERS } });
    case "openai-compatible": {
      const url = filled(urls.openaiCompatibleBaseURL);
      if (!url) throw new Error("OpenAI-compatible provider has no base URL. Set it in Settings → Models.");
      return compatible("openai-compatible", url, customKey ?? key, { fetch: proxyFetch });
    }
    case "lmstudio":
    case "mlx":
    case "ollama": {
      const setting = `${provider}BaseURL` as const;
      return compatible(provider, filled(urls[setting]) ?? LOCAL_DEFAULT_URLS[setting], undefined, { fetch: proxyFetch });
    }
    default:
      throw new Error(`Unsupported provider: ${provider}`);
  }
}

export async function buildLanguageModel(
  provider: ProviderId | string,
  keys: Partial<ApiKeys>,
  modelId: string,
  urls: EndpointSettings = {},
  customKey?: string | null,
  overrides: BuildOverrides = {},
): Promise<LanguageModel> {
  const key = filled(keys[provider as ProviderId]);
  if (needsKey(provider) && !key) throw new Error(`No API key configured for ${provider}. Open Settings → AI to add one.`);
  const custom = filled(customKey);
  const tested = overrides.fetch !== undefined || overrides.baseURL !== undefined;
  const cacheKey = [provider, key ?? "", custom ?? "", modelId, urls.lmstudioBaseURL ?? "", urls.mlxBaseURL ?? "", urls.ollamaBaseURL ?? "", urls.openaiCompatibleBaseURL ?? ""].join(" ");
  const hit = tested ? undefined : cache.get(cacheKey);
  if (hit) return hit;
  const model = await build(provider, key, modelId, urls, custom, overrides);
  if (!tested) cache.set(cacheKey, model);
  return model;
}

const PLACEHOLDER_TEXTS: Record<string, [setting: keyof ModelSettings, missing: string]> = {
  "lmstudio-local": ["lmstudioModelId", "LM Studio: no model id set. Open Settings → Models and enter the model id loaded in LM Studio."],
  "mlx-local": ["mlxModelId", "MLX: no model id set. Open Settings → Models and enter the model id served by mlx_lm.server."],
  "ollama-local": ["ollamaModelId", "Ollama: no model id set. Open Settings → Models and enter the model id (e.g. the name from `ollama list`)."],
  "openai-compatible-custom": ["openaiCompatibleModelId", "OpenAI-compatible: no model id set. Open Settings → Models."],
  "openrouter-custom": [
    "openrouterModelId",
    "OpenRouter: no model id set. Open Settings → Models and enter an OpenRouter model id (e.g. anthropic/claude-sonnet-5).",
  ],
};

// Resolves the placeholders and custom endpoints from the settings, then builds.
export async function buildConfiguredLanguageModel(
  modelId: string,
  keys: Partial<ApiKeys>,
  settings: ModelSettings,
  overrides: BuildOverrides = {},
): Promise<LanguageModel> {
  const urls: EndpointSettings = {
    lmstudioBaseURL: settings.lmstudioBaseURL,
    mlxBaseURL: settings.mlxBaseURL,
    ollamaBaseURL: settings.ollamaBaseURL,
    openaiCompatibleBaseURL: settings.openaiCompatibleBaseURL,
  };
  if (isCustomModelId(modelId)) {
    const id = customEndpointIdOf(modelId);
    const endpoint = settings.customEndpoints?.find((e) => e.id === id);
    if (!endpoint) throw new Error(`Custom endpoint not found: ${id}`);
    const model = filled(endpoint.modelId);
    if (!model) throw new Error(`${endpoint.name}: no model id set. Open Settings → Models.`);
    return buildLanguageModel(
      "openai-compatible",
      keys,
      model,
      { ...urls, openaiCompatibleBaseURL: endpoint.baseURL },
      settings.customEndpointKeys?.[id] ?? null,
      overrides,
    );
  }
  const entry = modelById(modelId);
  const placeholder = PLACEHOLDER_TEXTS[entry.id];
  if (!placeholder) return buildLanguageModel(entry.provider, keys, entry.id, urls, null, overrides);
  const [setting, missing] = placeholder;
  const real = filled(settings[setting] as string | undefined);
  if (!real) throw new Error(missing);
  return buildLanguageModel(entry.provider, keys, real, urls, null, overrides);
}
