// What the Models page offers: which providers count as configured, the chat-model and completion
// menus built from the catalogue, and the providers whose cards are shown.
import {
  aiProviders,
  completionCandidates,
  customEndpointEntry,
  customModelId,
  modelCatalog,
  needsKey,
  providerRow,
  type ApiKeys,
  type ModelEntry,
  type ProviderId,
} from "../assistant";
import type { CustomEndpoint, Prefs } from "../prefs/store";
import type { ChoiceGroup } from "./controls";

export const LOCAL_PROVIDERS = ["lmstudio", "mlx", "ollama"] as const;
export type LocalProvider = (typeof LOCAL_PROVIDERS)[number];
export const isLocal = (id: string): id is LocalProvider => (LOCAL_PROVIDERS as readonly string[]).includes(id);

// The providers whose card holds a key box: every one that needs a key, except the routing one.
export const CLOUD_PROVIDERS = aiProviders.filter((p) => needsKey(p.id) && p.id !== "openrouter").map((p) => p.id);

export type ModelPrefs = Pick<
  Prefs,
  "lmstudioModelId" | "mlxModelId" | "ollamaModelId" | "openrouterModelId" | "openaiCompatibleBaseURL" | "openaiCompatibleModelId" | "customEndpoints"
>;

const filled = (v: unknown) => typeof v === "string" && v.trim() !== "";

export const localModelId = (p: ModelPrefs, id: LocalProvider) => p[`${id}ModelId`];

export function isConfigured(id: ProviderId, keys: ApiKeys, p: ModelPrefs): boolean {
  if (isLocal(id)) return filled(localModelId(p, id));
  if (id === "openai-compatible") return filled(p.openaiCompatibleBaseURL) && filled(p.openaiCompatibleModelId);
  if (id === "openrouter") return filled(keys.openrouter) && filled(p.openrouterModelId);
  return filled(keys[id]);
}

export const completeEndpoints = (list: readonly CustomEndpoint[]) => list.filter((e) => filled(e.baseURL) && filled(e.modelId));

const byProvider = (models: readonly ModelEntry[]) => {
  const groups = new Map<ProviderId, ModelEntry[]>();
  for (const m of models) groups.set(m.provider, [...(groups.get(m.provider) ?? []), m]);
  return groups;
};

// The catalogue models of the configured providers, by provider.
export function chatModelGroups(keys: ApiKeys, p: ModelPrefs): ChoiceGroup[] {
  return [...byProvider(modelCatalog.filter((m) => isConfigured(m.provider, keys, p)))].map(([provider, models]) => ({
    label: providerRow(provider).label,
    choices: models.map((m) => ({ value: m.id, label: m.label })),
  }));
}

// A completion choice is stored as its provider and model id; local servers store no model id.
export const completionValue = (provider: string, modelId: string) => `${provider}\n${modelId}`;
export function parseCompletionValue(v: string): { provider: string; modelId: string } {
  const [provider = "", modelId = ""] = v.split("\n");
  return { provider, modelId };
}

// The fast catalogue models of every provider, the entry of each configured local server and each
// complete custom endpoint, by provider; models of providers not connected cannot be picked.
export function completionGroups(keys: ApiKeys, p: ModelPrefs): ChoiceGroup[] {
  const out: ChoiceGroup[] = [];
  const notConnected: ChoiceGroup[] = [];
  const locals = modelCatalog.filter((m) => isLocal(m.provider) && isConfigured(m.provider, keys, p));
  for (const [provider, models] of byProvider([...completionCandidates(), ...locals])) {
    const connected = isConfigured(provider, keys, p);
    const value = (m: ModelEntry) => completionValue(provider, isLocal(provider) ? "" : m.id);
    const group = { label: providerRow(provider).label, choices: models.map((m) => ({ value: value(m), label: m.label, disabled: !connected })) };
    (connected ? out : notConnected).push(connected ? group : { ...group, label: `${group.label} (not connected)` });
  }
  const endpoints = completeEndpoints(p.customEndpoints);
  if (endpoints.length > 0)
    out.push({
      label: providerRow("openai-compatible").label,
      choices: endpoints.map((e) => ({ value: completionValue("openai-compatible", customModelId(e.id)), label: customEndpointEntry(e.id, e).label })),
    });
  return [...out, ...notConnected];
}

// The providers with a card: those configured, those with a key or a model id of their own, and
// those added on this page.
export function shownProviders(keys: ApiKeys, p: ModelPrefs, added: ReadonlySet<string>): ProviderId[] {
  return aiProviders
    .map((r) => r.id)
    .filter((id) => {
      if (id === "openai-compatible") return false;
      if (added.has(id)) return true;
      if (isLocal(id)) return filled(localModelId(p, id));
      if (id === "openrouter") return filled(keys.openrouter) || filled(p.openrouterModelId);
      return filled(keys[id]);
    });
}

// The first-binding keys of a shortcut as the Models page writes them: joined with nothing.
export const triggerLabel = (chips: string[]) => (chips.length > 0 ? chips.join("") : "shortcut");

// A store failure as shown: the error's text, with any copy of the key in it hidden.
export function failureText(e: unknown, key: string): string {
  let text = e instanceof Error ? e.message : String(e);
  for (const k of new Set([key, key.trim()])) if (k !== "") text = text.split(k).join("••••");
  return `Failed to save: ${text}`;
}
