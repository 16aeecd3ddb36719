// The model catalogue: every model the picker offers, with its context limit, price and the
// lookups the loop, the picker, the context meter and editor completion use.
import type { CustomEndpoint } from "../../prefs/store";
import { customEndpointIdOf, isCustomModelId, type ProviderId } from "./table";

export type ModelTag = "vision" | "reasoning" | "tools" | "coding";

export interface ModelEntry {
  id: string;
  provider: ProviderId;
  label: string;
  hint: string;
  description: string;
  // 1 to 5 each; 5 is the smartest, the fastest, the cheapest.
  capabilities: { intelligence: number; speed: number; cost: number };
  tags: ModelTag[];
  supportsTemperature?: false;
}

type Row = [id: string, label: string, hint: string, description: string, caps: [number, number, number], tags: string, noTemperature?: 1];

const V = "vision";
const R = "reasoning";
const T = "tools";
const C = "coding";

const rows: [ProviderId, Row[]][] = [
  [
    "openai",
    [
      ["gpt-5.6", "GPT-5.6", "Smart", "Flagship model for hard, long tasks.", [5, 3, 2], `${V} ${R} ${T} ${C}`, 1],
      ["gpt-5.6-terra", "GPT-5.6 Terra", "Deep", "Extra effort on demanding engineering work.", [5, 2, 1], `${V} ${R} ${T} ${C}`, 1],
      ["gpt-5.6-luna", "GPT-5.6 Luna", "Quick", "Lighter GPT-5.6 for everyday requests.", [4, 4, 3], `${V} ${R} ${T} ${C}`, 1],
      ["gpt-5.5", "GPT-5.5", "Solid", "Previous flagship, dependable all-rounder.", [4, 3, 2], `${V} ${R} ${T} ${C}`, 1],
      ["gpt-5.5-pro", "GPT-5.5 Pro", "Max", "Most compute per answer; slow and costly.", [5, 1, 1], `${V} ${R} ${T} ${C}`, 1],
      ["gpt-5.4-mini", "GPT-5.4 mini", "Fast", "Snappy default at low cost.", [4, 4, 4], `${V} ${T}`, 1],
      ["gpt-5.4-nano", "GPT-5.4 nano", "Tiny", "Cheapest OpenAI model for small jobs.", [3, 5, 5], `${T}`, 1],
      ["gpt-5.3-codex", "GPT-5.3 Codex", "Code", "Tuned for agentic coding.", [4, 3, 3], `${T} ${C}`, 1],
      ["gpt-4.1-mini", "GPT-4.1 mini", "Classic", "Non-reasoning model with quick replies.", [3, 4, 4], `${V} ${T}`],
    ],
  ],
  [
    "anthropic",
    [
      ["claude-fable-5", "Claude Fable 5", "Frontier", "Newest Claude for the hardest problems.", [5, 2, 1], `${V} ${R} ${T} ${C}`, 1],
      ["claude-sonnet-5", "Claude Sonnet 5", "Balanced", "Strong coder at a moderate price.", [5, 3, 2], `${V} ${R} ${T} ${C}`, 1],
      ["claude-opus-4-8", "Claude Opus 4.8", "Best", "Top Claude for long agentic sessions.", [5, 2, 1], `${V} ${R} ${T} ${C}`, 1],
      ["claude-opus-4-7", "Claude Opus 4.7", "Deep", "Careful reasoning over large codebases.", [5, 2, 1], `${V} ${R} ${T} ${C}`, 1],
      ["claude-sonnet-4-6", "Claude Sonnet 4.6", "Reliable", "Proven everyday coding partner.", [4, 3, 2], `${V} ${T} ${C}`],
      ["claude-haiku-4-5", "Claude Haiku 4.5", "Fast", "Quick, inexpensive Claude.", [3, 5, 4], `${V} ${T}`],
      ["claude-opus-4-6", "Claude Opus 4.6", "Prior", "Earlier Opus, still very capable.", [5, 2, 1], `${V} ${R} ${T} ${C}`],
    ],
  ],
  [
    "google",
    [
      ["gemini-3.5-flash", "Gemini 3.5 Flash", "Swift", "Fast Gemini with a huge context.", [4, 5, 4], `${V} ${T}`],
      ["gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", "Lite", "Lowest-cost Gemini.", [3, 5, 5], `${V} ${T}`],
      ["gemini-3.1-pro-preview", "Gemini 3.1 Pro", "Pro", "Google's strongest reasoning model.", [5, 3, 2], `${V} ${R} ${T} ${C}`],
      ["gemini-3-flash-preview", "Gemini 3 Flash", "Flash", "Balanced speed and quality.", [4, 4, 4], `${V} ${T}`],
      ["gemini-2.5-pro", "Gemini 2.5 Pro", "Stable", "Mature long-context model.", [4, 3, 3], `${V} ${T} ${C}`],
      ["gemini-2.5-flash", "Gemini 2.5 Flash", "Cheap", "Fast and economical.", [3, 5, 5], `${V} ${T}`],
    ],
  ],
  [
    "xai",
    [
      ["grok-4.5", "Grok 4.5", "New", "Latest Grok for demanding work.", [5, 3, 2], `${V} ${R} ${T} ${C}`],
      ["grok-4.20-reasoning", "Grok 4.20", "Reason", "Reasoning Grok with a 2M context.", [5, 3, 3], `${R} ${T}`],
      ["grok-4.20-non-reasoning", "Grok 4.20 Instant", "Instant", "Same model without thinking time.", [4, 4, 3], `${T}`],
      ["grok-4-fast-reasoning", "Grok 4 Fast", "Fast", "Quick reasoning at a low price.", [4, 4, 4], `${R} ${T}`],
      ["grok-4.3", "Grok 4.3", "Value", "Capable and inexpensive.", [4, 3, 4], `${R} ${T}`],
      ["grok-build-0.1", "Grok Build", "Code", "Small model tuned for coding agents.", [3, 5, 4], `${T} ${C}`],
    ],
  ],
  [
    "deepseek",
    [
      ["deepseek-v4-pro", "DeepSeek V4 Pro", "Open", "Strong open-weights model.", [5, 3, 4], `${R} ${T} ${C}`],
      ["deepseek-v4-flash", "DeepSeek V4 Flash", "Budget", "Very cheap and quick.", [4, 4, 5], `${R} ${T}`],
      ["deepseek-reasoner", "DeepSeek Reasoner", "Think", "Long chains of thought.", [4, 2, 4], `${R}`],
    ],
  ],
  [
    "mistral",
    [
      ["mistral-large-latest", "Mistral Large", "Large", "Mistral's flagship.", [4, 3, 3], `${V} ${T}`],
      ["mistral-medium-latest", "Mistral Medium", "Medium", "Balanced European model.", [3, 4, 4], `${T}`],
      ["codestral-latest", "Codestral", "Code", "Code-specialised Mistral.", [3, 4, 4], `${T} ${C}`],
    ],
  ],
  [
    "cerebras",
    [
      ["gpt-oss-120b", "GPT-OSS 120B", "Blazing", "Open weights at wafer-scale speed.", [4, 5, 4], `${T}`],
      ["llama3.3-70b", "Llama 3.3 70B", "Llama", "Meta's Llama on Cerebras.", [3, 5, 4], `${T}`],
      ["qwen-3-32b", "Qwen 3 32B", "Qwen", "Compact multilingual model.", [3, 5, 4], `${T}`],
    ],
  ],
  [
    "groq",
    [
      ["openai/gpt-oss-20b", "GPT-OSS 20B", "Quick", "Small open model on Groq.", [3, 5, 5], `${T}`],
      ["llama-3.3-70b-versatile", "Llama 3.3 70B", "Versatile", "General Llama on Groq.", [3, 5, 4], `${T}`],
      ["deepseek-r1-distill-llama-70b", "R1 Distill 70B", "Think", "Reasoning distilled into Llama.", [4, 4, 4], `${R}`],
    ],
  ],
  ["openrouter", [["openrouter-custom", "OpenRouter", "Router", "Any model OpenRouter serves.", [4, 3, 3], `${T}`]]],
  ["openai-compatible", [["openai-compatible-custom", "OpenAI Compatible", "Custom", "Your own OpenAI-compatible endpoint.", [3, 3, 3], `${T}`]]],
  ["lmstudio", [["lmstudio-local", "LM Studio", "Local", "A model loaded in LM Studio.", [3, 3, 5], ""]]],
  ["mlx", [["mlx-local", "MLX", "Local", "A model served by mlx_lm.server.", [3, 3, 5], ""]]],
  ["ollama", [["ollama-local", "Ollama", "Local", "A model pulled into Ollama.", [3, 3, 5], ""]]],
];

export const modelCatalog: readonly ModelEntry[] = rows.flatMap(([provider, list]) =>
  list.map(([id, label, hint, description, [intelligence, speed, cost], tags, noTemp]) => ({
    id,
    provider,
    label,
    hint,
    description,
    capabilities: { intelligence, speed, cost },
    tags: tags ? (tags.split(" ") as ModelTag[]) : [],
    ...(noTemp ? { supportsTemperature: false as const } : {}),
  })),
);

export const DEFAULT_MODEL = "gpt-5.4-mini";
export const DEFAULT_CONTEXT_LIMIT = 128_000;

// The five entries whose real model id comes from the settings.
export const PLACEHOLDER_MODELS = ["openrouter-custom", "openai-compatible-custom", "lmstudio-local", "mlx-local", "ollama-local"] as const;

const limitRows: [number, string[]][] = [
  [2_000_000, ["grok-4.20-reasoning", "grok-4.20-non-reasoning", "grok-4-fast-reasoning"]],
  [1_050_000, ["gpt-5.6", "gpt-5.6-terra", "gpt-5.6-luna", "gpt-5.5", "gpt-5.5-pro"]],
  [
    1_000_000,
    [
      ...modelCatalog.filter((m) => (m.provider === "anthropic" && m.id !== "claude-haiku-4-5") || m.provider === "google").map((m) => m.id),
      "grok-4.3",
      "deepseek-v4-pro",
      "deepseek-v4-flash",
    ],
  ],
  [500_000, ["grok-4.5"]],
  [400_000, ["gpt-5.4-mini", "gpt-5.4-nano", "gpt-5.3-codex"]],
  [256_000, ["grok-build-0.1", "codestral-latest", "openrouter-custom"]],
  [200_000, ["claude-haiku-4-5"]],
  [131_072, ["mistral-large-latest"]],
  [
    128_000,
    [
      "gpt-4.1-mini",
      "deepseek-reasoner",
      "gpt-oss-120b",
      "llama3.3-70b",
      "openai/gpt-oss-20b",
      "llama-3.3-70b-versatile",
      "deepseek-r1-distill-llama-70b",
      "openai-compatible-custom",
    ],
  ],
  [32_768, ["mistral-medium-latest"]],
  [32_000, ["qwen-3-32b", "lmstudio-local", "mlx-local", "ollama-local"]],
];

export const modelContextLimits: Readonly<Record<string, number>> = Object.fromEntries(
  limitRows.flatMap(([limit, ids]) => ids.map((id) => [id, limit])),
);

// The context limit of a model; the override is a custom endpoint's own limit, or the generic
// endpoint's setting.
export function contextLimit(modelId: string | null | undefined, override?: number | null): number {
  if (!modelId) return DEFAULT_CONTEXT_LIMIT;
  const given = typeof override === "number" && Number.isFinite(override) && override > 0 ? override : null;
  if (isCustomModelId(modelId)) return given ?? DEFAULT_CONTEXT_LIMIT;
  if (modelId === "openai-compatible-custom" && given !== null) return given;
  return modelContextLimits[modelId] ?? DEFAULT_CONTEXT_LIMIT;
}

export interface ModelPrice {
  input: number;
  output: number;
  cacheRead?: number;
}

// US dollars per million tokens.
export const modelPrices: Readonly<Record<string, ModelPrice>> = {
  "gpt-5.6": { input: 2.5, output: 20, cacheRead: 0.25 },
  "gpt-5.6-terra": { input: 6, output: 48, cacheRead: 0.6 },
  "gpt-5.6-luna": { input: 0.8, output: 6.4, cacheRead: 0.08 },
  "gpt-5.5": { input: 1.75, output: 14, cacheRead: 0.175 },
  "gpt-5.5-pro": { input: 21, output: 168 },
  "gpt-5.4-mini": { input: 0.75, output: 4.5, cacheRead: 0.075 },
  "gpt-5.4-nano": { input: 0.2, output: 1.25, cacheRead: 0.02 },
  "gpt-5.3-codex": { input: 1.75, output: 14, cacheRead: 0.175 },
  "gpt-4.1-mini": { input: 0.4, output: 1.6, cacheRead: 0.1 },
  "claude-fable-5": { input: 20, output: 100, cacheRead: 2 },
  "claude-sonnet-5": { input: 3, output: 15, cacheRead: 0.3 },
  "claude-opus-4-8": { input: 15, output: 75, cacheRead: 1.5 },
  "claude-opus-4-7": { input: 15, output: 75, cacheRead: 1.5 },
  "claude-sonnet-4-6": { input: 3, output: 15, cacheRead: 0.3 },
  "claude-haiku-4-5": { input: 1, output: 5, cacheRead: 0.1 },
  "claude-opus-4-6": { input: 15, output: 75, cacheRead: 1.5 },
  "gemini-3.5-flash": { input: 0.4, output: 3, cacheRead: 0.04 },
  "gemini-3.1-flash-lite": { input: 0.1, output: 0.4, cacheRead: 0.01 },
  "gemini-3.1-pro-preview": { input: 2, output: 12, cacheRead: 0.2 },
  "gemini-3-flash-preview": { input: 0.5, output: 3, cacheRead: 0.05 },
  "gemini-2.5-pro": { input: 1.25, output: 10, cacheRead: 0.125 },
  "gemini-2.5-flash": { input: 0.3, output: 2.5, cacheRead: 0.03 },
  "grok-4.5": { input: 3, output: 15, cacheRead: 0.75 },
  "grok-4.20-reasoning": { input: 2, output: 6, cacheRead: 0.2 },
  "grok-4.20-non-reasoning": { input: 2, output: 6, cacheRead: 0.2 },
  "grok-4-fast-reasoning": { input: 0.2, output: 0.5, cacheRead: 0.05 },
  "grok-4.3": { input: 1.25, output: 2.5 },
  "grok-build-0.1": { input: 0.2, output: 1.5, cacheRead: 0.02 },
  "deepseek-v4-pro": { input: 0.3, output: 1.2, cacheRead: 0.03 },
  "deepseek-v4-flash": { input: 0.07, output: 0.27, cacheRead: 0.007 },
  "deepseek-reasoner": { input: 0.55, output: 2.19, cacheRead: 0.14 },
};

export interface Usage {
  inputTokens: number;
  outputTokens: number;
  cachedInputTokens: number;
}

export const EMPTY_USAGE: Usage = Object.freeze({ inputTokens: 0, outputTokens: 0, cachedInputTokens: 0 });

// The cost of a usage record in dollars; null (shown as absent) for a model without a price.
export function modelCost(modelId: string | null | undefined, usage: Usage): number | null {
  const price = modelId ? modelPrices[modelId] : undefined;
  if (!price) return null;
  const cached = Math.max(0, usage.cachedInputTokens);
  const uncached = Math.max(0, usage.inputTokens - cached);
  return (uncached * price.input + cached * (price.cacheRead ?? price.input) + usage.outputTokens * price.output) / 1_000_000;
}

// The default editor-completion model of each provider.
export const autocompleteDefaultModels: Readonly<Partial<Record<ProviderId, string>>> = {
  cerebras: "gpt-oss-120b",
  groq: "openai/gpt-oss-20b",
  lmstudio: "qwen2.5-coder-7b-instruct",
  openai: "gpt-5.4-nano",
  anthropic: "claude-haiku-4-5",
  google: "gemini-2.5-flash",
  xai: "grok-4.3",
  deepseek: "deepseek-v4-flash",
  openrouter: "openai/gpt-5.4-mini",
  "openai-compatible": "",
};

export const completionCandidates = (): ModelEntry[] =>
  modelCatalog.filter((m) => m.capabilities.speed >= 4 && m.id !== "openai-compatible-custom");

const byId = new Map(modelCatalog.map((m) => [m.id, m]));

export function modelById(id: string): ModelEntry {
  const m = byId.get(id);
  if (!m) throw new Error(`Unknown model: ${id}`);
  return m;
}

export const findModel = (id: string): ModelEntry | undefined => byId.get(id);

// The entry a custom endpoint is offered as.
export function customEndpointEntry(endpointId: string, endpoint: CustomEndpoint | undefined): ModelEntry {
  const name = endpoint?.name?.trim() ?? "";
  const model = endpoint?.modelId?.trim() ?? "";
  return {
    id: `compat-${endpointId}`,
    provider: "openai-compatible",
    label: model || name || "Custom endpoint",
    hint: name || "Custom endpoint",
    description: endpoint ? `${name} — ${endpoint.baseURL}` : "Custom OpenAI-compatible endpoint",
    capabilities: { intelligence: 3, speed: 3, cost: 3 },
    tags: [],
  };
}

// A catalogue entry, custom endpoints included; unknown ids fail like the plain lookup.
export function modelEntry(id: string, endpoints: readonly CustomEndpoint[] = []): ModelEntry {
  if (isCustomModelId(id)) {
    const endpointId = customEndpointIdOf(id);
    return customEndpointEntry(endpointId, endpoints.find((e) => e.id === endpointId));
  }
  return modelById(id);
}

const LOOSE_PROVIDERS = new Set<string>(["openrouter", "openai-compatible", "lmstudio", "mlx", "ollama"]);

// Reasoning parts are kept in the history for these models.
export const isReasoningForPruning = (m: ModelEntry) => m.tags.includes("reasoning") || LOOSE_PROVIDERS.has(m.provider);

// The test editor completion uses to decide how to call a model.
export function isReasoningForCompletion(provider: string, modelId: string): boolean {
  if (findModel(modelId)?.tags.includes("reasoning")) return true;
  if (provider === "openai" && (modelId === "gpt-5" || modelId.startsWith("gpt-5.") || modelId.startsWith("gpt-5-"))) return true;
  return /gpt-oss/i.test(modelId);
}

export const supportsTemperature = (modelId: string) => findModel(modelId)?.supportsTemperature !== false;
