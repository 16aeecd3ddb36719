// The model picker's lists: search, the three filters, the provider rail and what a pick does.
import type { CustomEndpoint } from "../../prefs/store";
import { customEndpointEntry, modelCatalog, type ModelEntry } from "./catalog";
import type { ApiKeys } from "./keys";
import { aiProviders, customEndpointIdOf, isCustomModelId, needsKey, type ProviderId } from "./table";

export type PickerFilter = "all" | "favorites" | "recent";

export const pickerEntries = (endpoints: readonly CustomEndpoint[]): ModelEntry[] => [
  ...modelCatalog,
  ...endpoints.map((e) => customEndpointEntry(e.id, e)),
];

export function matchesSearch(m: ModelEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [m.label, m.hint, m.description, m.provider, ...m.tags].some((f) => f.toLowerCase().includes(q));
}

// A provider is usable when it needs no key or has one.
export const providerReady = (p: string, keys: Partial<ApiKeys>) => !needsKey(p) || !!keys[p as ProviderId];

// The model's provider needs a key it does not have. Custom endpoints are always pickable.
export const lacksKey = (m: ModelEntry, keys: Partial<ApiKeys>) => !isCustomModelId(m.id) && !providerReady(m.provider, keys);

export interface RailEntry {
  id: string;
  label: string;
  ready: boolean;
}

export function providerRail(keys: Partial<ApiKeys>, hasEndpoints: boolean): RailEntry[] {
  const rows = aiProviders.filter((p) => p.id !== "openai-compatible").map((p) => ({ id: p.id as string, label: p.label, ready: providerReady(p.id, keys) }));
  const custom = hasEndpoints ? [{ id: "openai-compatible", label: "OpenAI Compatible", ready: true }] : [];
  return [{ id: "all", label: "All providers", ready: true }, ...rows.filter((r) => r.ready), ...custom, ...rows.filter((r) => !r.ready)];
}

export interface PickerQuery {
  search: string;
  filter: PickerFilter;
  provider: string;
  favorites: readonly string[];
  recent: readonly string[];
}

export function pickerList(entries: readonly ModelEntry[], q: PickerQuery): ModelEntry[] {
  let list = entries.filter((m) => matchesSearch(m, q.search) && (q.provider === "all" || m.provider === q.provider));
  if (q.filter === "favorites") list = list.filter((m) => q.favorites.includes(m.id));
  if (q.filter === "recent") {
    const at = new Map(q.recent.map((id, i) => [id, i]));
    list = list.filter((m) => at.has(m.id)).sort((a, b) => at.get(a.id)! - at.get(b.id)!);
  }
  return list;
}

export const EMPTY_TEXTS: Record<PickerFilter, string> = {
  favorites: "No favorites yet — star a model to pin it here.",
  recent: "No recently-used models.",
  all: "No models match.",
};

export function pickerButton(m: ModelEntry, keys: Partial<ApiKeys>): { label: string; title: string; warn: boolean } {
  const warn = lacksKey(m, keys);
  return { label: m.label, title: warn ? `${m.label} — no key configured` : `Model: ${m.label}`, warn };
}

export const endpointOf = (modelId: string, endpoints: readonly CustomEndpoint[]) =>
  isCustomModelId(modelId) ? endpoints.find((e) => e.id === customEndpointIdOf(modelId)) : undefined;
