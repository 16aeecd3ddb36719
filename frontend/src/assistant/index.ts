// The assistant: what other features and the settings window use of it.
export {
  AI_SERVICE,
  COMPATIBLE_VENDOR_URLS,
  KEYED_PROVIDERS,
  LOCAL_DEFAULT_URLS,
  PROVIDER_IDS,
  aiProviders,
  customEndpointAccount,
  customModelId,
  isCustomModelId,
  isProviderId,
  isProxied,
  needsKey,
  providerRow,
  takesKey,
  type ProviderId,
  type ProviderRow,
} from "./providers/table";
export {
  DEFAULT_CONTEXT_LIMIT,
  DEFAULT_MODEL,
  EMPTY_USAGE,
  PLACEHOLDER_MODELS,
  autocompleteDefaultModels,
  completionCandidates,
  contextLimit,
  customEndpointEntry,
  findModel,
  isReasoningForCompletion,
  isReasoningForPruning,
  modelById,
  modelCatalog,
  modelContextLimits,
  modelCost,
  modelEntry,
  modelPrices,
  supportsTemperature,
  type ModelEntry,
  type ModelPrice,
  type ModelTag,
  type Usage,
} from "./providers/catalog";
export {
  KEYS_CHANGED,
  announceKeysChanged,
  deleteCustomEndpointKey,
  deleteProviderKey,
  followKeyChanges,
  isConnected,
  loadCustomEndpointKeys,
  loadProviderKeys,
  reloadKeys,
  saveCustomEndpointKey,
  saveProviderKey,
  useAiKeys,
  type ApiKeys,
  type KeysState,
} from "./providers/keys";
export { buildConfiguredLanguageModel, buildLanguageModel, type BuildOverrides, type EndpointSettings, type ModelSettings } from "./providers/build";
export { proxyFetch } from "./providers/proxyFetch";
export { registerAssistantTools, type ToolContext } from "./loop/context";
export { describeProviderError } from "./loop/errors";
export { SNIPPETS_CHANGED, handleFromName, loadSnippets, newSnippet, saveSnippets, useSnippets, type Snippet } from "./chat/snippets";
export { buildChatModel, chatModelState, useChatModelState, type ChatModelState } from "./chat/selected";
export { AiComposerProvider } from "./chat/Composer";
export { AiInputBarConnect, ComposerAttachments, ComposerRow, openModelsSettings, useAiUsable } from "./chat/Panel";
