// Ids of the model catalogue, in catalogue order. Stored model choices are kept only when they
// name one of these; the assistant's catalogue carries the rest of each entry.
export const catalogueModelIds: readonly string[] = [
  "gpt-5.6",
  "gpt-5.6-terra",
  "gpt-5.6-luna",
  "gpt-5.5",
  "gpt-5.5-pro",
  "gpt-5.4-mini",
  "gpt-5.4-nano",
  "gpt-5.3-codex",
  "gpt-4.1-mini",
  "claude-fable-5",
  "claude-sonnet-5",
  "claude-opus-4-8",
  "claude-opus-4-7",
  "claude-sonnet-4-6",
  "claude-haiku-4-5",
  "claude-opus-4-6",
  "gemini-3.5-flash",
  "gemini-3.1-flash-lite",
  "gemini-3.1-pro-preview",
  "gemini-3-flash-preview",
  "gemini-2.5-pro",
  "gemini-2.5-flash",
  "grok-4.5",
  "grok-4.20-reasoning",
  "grok-4.20-non-reasoning",
  "grok-4-fast-reasoning",
  "grok-4.3",
  "grok-build-0.1",
  "deepseek-v4-pro",
  "deepseek-v4-flash",
  "deepseek-reasoner",
  "mistral-large-latest",
  "mistral-medium-latest",
  "codestral-latest",
  "gpt-oss-120b",
  "llama3.3-70b",
  "qwen-3-32b",
  "openai/gpt-oss-20b",
  "llama-3.3-70b-versatile",
  "deepseek-r1-distill-llama-70b",
  "openrouter-custom",
  "openai-compatible-custom",
  "lmstudio-local",
  "mlx-local",
  "ollama-local",
];

const known = new Set(catalogueModelIds);
export const isCatalogueModel = (id: unknown): id is string => typeof id === "string" && known.has(id);

// A custom endpoint's model id: the prefix and the endpoint's id.
export const CUSTOM_PREFIX = "compat-";
export const customModelId = (endpointId: string) => `${CUSTOM_PREFIX}${endpointId}`;
