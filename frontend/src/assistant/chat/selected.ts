// The chat's selected model for short asks of other features (a commit message): whether it can be
// asked now, and the model built from the window's settings and keys.
import type { LanguageModel } from "ai";

import { prefs, usePrefs } from "../../prefs/state";
import { buildConfiguredLanguageModel, type BuildOverrides, type ModelSettings } from "../providers/build";
import { modelEntry, supportsTemperature } from "../providers/catalog";
import { useAiKeys } from "../providers/keys";
import { lacksKey } from "../providers/picker";
import { customEndpointIdOf, isCustomModelId } from "../providers/table";
import { useChatStore } from "./store";

export function modelSettings(): ModelSettings & { openaiCompatibleContextLimit?: number } {
  const p = prefs();
  return {
    lmstudioBaseURL: p.lmstudioBaseURL,
    lmstudioModelId: p.lmstudioModelId,
    mlxBaseURL: p.mlxBaseURL,
    mlxModelId: p.mlxModelId,
    ollamaBaseURL: p.ollamaBaseURL,
    ollamaModelId: p.ollamaModelId,
    openaiCompatibleBaseURL: p.openaiCompatibleBaseURL,
    openaiCompatibleModelId: p.openaiCompatibleModelId,
    openaiCompatibleContextLimit: p.openaiCompatibleContextLimit,
    openrouterModelId: p.openrouterModelId,
    customEndpoints: p.customEndpoints,
    customEndpointKeys: useAiKeys.getState().customEndpointKeys,
  };
}

const blank = (v: string | null | undefined) => !v || v.trim() === "";

// Local and custom models need their model id (and a custom one its base address) filled in.
const LOCAL_IDS: Record<string, [keyof ModelSettings, keyof ModelSettings | null]> = {
  "lmstudio-local": ["lmstudioModelId", null],
  "mlx-local": ["mlxModelId", null],
  "ollama-local": ["ollamaModelId", null],
  "openai-compatible-custom": ["openaiCompatibleModelId", "openaiCompatibleBaseURL"],
};

export interface ChatModelState {
  usable: boolean;
  agentBusy: boolean;
  acceptsTemperature: boolean;
}

export function chatModelState(): ChatModelState {
  const st = useChatStore.getState();
  const id = st.selectedModelId;
  const agentBusy = st.agentMeta.status === "thinking" || st.agentMeta.status === "streaming" || st.agentMeta.status === "awaiting-approval";
  const s = modelSettings();
  let entry;
  try {
    entry = modelEntry(id, s.customEndpoints ?? []);
  } catch {
    return { usable: false, agentBusy, acceptsTemperature: false };
  }
  let usable = !lacksKey(entry, useAiKeys.getState().apiKeys);
  if (isCustomModelId(id)) {
    const ep = s.customEndpoints?.find((e) => e.id === customEndpointIdOf(id));
    usable = usable && !!ep && !blank(ep.modelId) && !blank(ep.baseURL);
  }
  const local = LOCAL_IDS[id];
  if (local) usable = usable && !blank(s[local[0]] as string | undefined) && (local[1] === null || !blank(s[local[1]] as string | undefined));
  return { usable, agentBusy, acceptsTemperature: supportsTemperature(entry.id) };
}

export const buildChatModel = (overrides: BuildOverrides = {}): Promise<LanguageModel> =>
  buildConfiguredLanguageModel(useChatStore.getState().selectedModelId, useAiKeys.getState().apiKeys, modelSettings(), overrides);

// The same, for a view that shows it: re-rendered when the model, its settings, keys or the agent change.
export function useChatModelState(): ChatModelState {
  useChatStore((s) => s.selectedModelId);
  useChatStore((s) => s.agentMeta.status);
  useAiKeys((k) => k.apiKeys);
  useAiKeys((k) => k.customEndpointKeys);
  usePrefs((p) => p.customEndpoints);
  usePrefs((p) => `${p.lmstudioModelId}\n${p.mlxModelId}\n${p.ollamaModelId}\n${p.openaiCompatibleModelId}\n${p.openaiCompatibleBaseURL}`);
  return chatModelState();
}
