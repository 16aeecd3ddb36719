// The settings of inline completion and its model call, through the assistant's model path.
import { generateText } from "ai";

import {
  autocompleteDefaultModels,
  buildLanguageModel,
  customModelId,
  isCustomModelId,
  isReasoningForCompletion,
  supportsTemperature,
  useAiKeys,
  type ProviderId,
} from "../assistant";
import { prefs } from "../prefs/state";
import type { Prefs } from "../prefs/store";
import type { InlineSettings } from "./inline";
import { SYSTEM_PROMPT, userPrompt, type CaretContext } from "./prompt";

const LOCAL = new Set(["lmstudio", "mlx", "ollama"]);
const OWN_MODEL_ID: Record<string, keyof Prefs> = {
  lmstudio: "lmstudioModelId",
  mlx: "mlxModelId",
  ollama: "ollamaModelId",
  openrouter: "openrouterModelId",
};
const filled = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : "");

interface Effective {
  provider: string;
  modelId: string;
  baseURL: string;
  key: string;
  usable: boolean;
}

function endpointOf(p: Prefs) {
  const id = p.autocompleteModelId;
  const endpointId = isCustomModelId(id) ? id.slice(customModelId("").length) : id;
  return p.customEndpoints.find((e) => e.id === endpointId) ?? null;
}

export function effectiveSettings(p: Prefs = prefs()): Effective {
  const provider = p.autocompleteProvider;
  const keys = useAiKeys.getState();
  if (provider === "openai-compatible") {
    const e = endpointOf(p);
    const baseURL = filled(e?.baseURL) || filled(p.openaiCompatibleBaseURL);
    return { provider, modelId: filled(e?.modelId), baseURL, key: e ? (keys.customEndpointKeys[e.id] ?? "") : "", usable: baseURL !== "" };
  }
  const own = OWN_MODEL_ID[provider];
  const modelId = own ? filled(p[own]) : filled(p.autocompleteModelId);
  const key = LOCAL.has(provider) ? "" : (keys.apiKeys[provider as ProviderId] ?? "");
  const usable = provider === "lmstudio" ? filled(p.lmstudioBaseURL) !== "" : LOCAL.has(provider) || key !== "";
  return { provider, modelId, baseURL: "", key, usable };
}

export function inlineSettings(): InlineSettings {
  const p = prefs();
  return { enabled: p.autocompleteEnabled, manual: p.autocompleteTrigger === "manual", usable: effectiveSettings(p).usable };
}

export async function requestCompletion(c: CaretContext, signal: AbortSignal): Promise<string> {
  const p = prefs();
  const e = effectiveSettings(p);
  const modelId = e.modelId || autocompleteDefaultModels[e.provider as ProviderId] || "";
  if (!modelId) throw new Error(`No autocomplete model id set for ${e.provider}.`);
  const model = await buildLanguageModel(
    e.provider,
    { [e.provider]: e.key || null },
    modelId,
    {
      lmstudioBaseURL: filled(p.lmstudioBaseURL) || "http://localhost:1234/v1",
      mlxBaseURL: p.mlxBaseURL,
      ollamaBaseURL: p.ollamaBaseURL,
      openaiCompatibleBaseURL: e.provider === "openai-compatible" ? e.baseURL : p.openaiCompatibleBaseURL,
    },
    e.provider === "openai-compatible" ? e.key || null : null,
  );
  const reasoning = isReasoningForCompletion(e.provider, modelId);
  const effort =
    !reasoning ? undefined
    : e.provider === "anthropic" ? { anthropic: { effort: "low" } }
    : ["cerebras", "groq", "openai", "xai"].includes(e.provider) ? { [e.provider]: { reasoningEffort: "low" } }
    : undefined;
  const r = await generateText({
    model,
    system: SYSTEM_PROMPT,
    prompt: userPrompt(c),
    maxOutputTokens: reasoning ? 1024 : 128,
    maxRetries: 0,
    abortSignal: signal,
    ...(supportsTemperature(modelId) ? { temperature: 0.1 } : {}),
    ...(effort ? { providerOptions: effort } : {}),
  });
  return r.text;
}
