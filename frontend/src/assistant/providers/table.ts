// The provider table: who the assistant can talk to, where each one's key lives and how its
// requests travel (straight from the page to a vendor, or through the back end's proxy).
import { CUSTOM_PREFIX, customModelId } from "../../prefs/catalogue";

export type ProviderId =
  | "openai"
  | "anthropic"
  | "google"
  | "xai"
  | "cerebras"
  | "groq"
  | "deepseek"
  | "mistral"
  | "openrouter"
  | "openai-compatible"
  | "lmstudio"
  | "mlx"
  | "ollama";

export interface ProviderRow {
  id: ProviderId;
  label: string;
  // Account under the credential service; empty for local servers.
  account: string;
  keyPrefix: string | null;
  consoleUrl: string;
  keyOptional: boolean;
}

export const AI_SERVICE = "vorn-ai";

export const aiProviders: readonly ProviderRow[] = [
  { id: "openai", label: "OpenAI", account: "openai-api-key", keyPrefix: "sk-", consoleUrl: "https://platform.openai.com/api-keys", keyOptional: false },
  { id: "anthropic", label: "Anthropic", account: "anthropic-api-key", keyPrefix: "sk-ant-", consoleUrl: "https://console.anthropic.com/settings/keys", keyOptional: false },
  { id: "google", label: "Google", account: "google-api-key", keyPrefix: null, consoleUrl: "https://aistudio.google.com/app/apikey", keyOptional: false },
  { id: "xai", label: "xAI", account: "xai-api-key", keyPrefix: "xai-", consoleUrl: "https://console.x.ai", keyOptional: false },
  { id: "cerebras", label: "Cerebras", account: "cerebras-api-key", keyPrefix: "csk-", consoleUrl: "https://cloud.cerebras.ai", keyOptional: false },
  { id: "groq", label: "Groq", account: "groq-api-key", keyPrefix: "gsk_", consoleUrl: "https://console.groq.com/keys", keyOptional: false },
  { id: "deepseek", label: "DeepSeek", account: "deepseek-api-key", keyPrefix: "sk-", consoleUrl: "https://platform.deepseek.com/api_keys", keyOptional: false },
  { id: "mistral", label: "Mistral", account: "mistral-api-key", keyPrefix: null, consoleUrl: "https://console.mistral.ai/api-keys", keyOptional: false },
  { id: "openrouter", label: "OpenRouter", account: "openrouter-api-key", keyPrefix: "sk-or-", consoleUrl: "https://openrouter.ai/keys", keyOptional: false },
  {
    id: "openai-compatible",
    label: "OpenAI Compatible",
    account: "openai-compatible-api-key",
    keyPrefix: null,
    consoleUrl: "https://platform.openai.com/docs/api-reference/chat",
    keyOptional: true,
  },
  { id: "lmstudio", label: "LM Studio", account: "", keyPrefix: null, consoleUrl: "https://lmstudio.ai/docs/app/api", keyOptional: false },
  { id: "mlx", label: "MLX", account: "", keyPrefix: null, consoleUrl: "https://github.com/ml-explore/mlx-lm", keyOptional: false },
  { id: "ollama", label: "Ollama", account: "", keyPrefix: null, consoleUrl: "https://github.com/ollama/ollama/blob/main/docs/openai.md", keyOptional: false },
];

export const PROVIDER_IDS: readonly ProviderId[] = aiProviders.map((p) => p.id);

const byId = new Map(aiProviders.map((p) => [p.id as string, p]));

export const isProviderId = (id: unknown): id is ProviderId => typeof id === "string" && byId.has(id);

export function providerRow(id: string): ProviderRow {
  const row = byId.get(id);
  if (!row) throw new Error(`Unknown provider: ${id}`);
  return row;
}

// Local servers and the generic endpoint work without a key.
const KEYLESS = new Set<string>(["lmstudio", "mlx", "ollama", "openai-compatible"]);
export const needsKey = (id: string) => !KEYLESS.has(id);
export const takesKey = (id: string) => needsKey(id) || byId.get(id)?.keyOptional === true;
export const KEYED_PROVIDERS: readonly ProviderId[] = PROVIDER_IDS.filter(takesKey);

// Providers whose requests go through the back end's proxy.
const PROXIED = new Set<string>(["openai-compatible", "lmstudio", "mlx", "ollama"]);
export const isProxied = (id: string) => PROXIED.has(id);

export const LOCAL_DEFAULT_URLS = {
  lmstudioBaseURL: "http://localhost:1234/v1",
  mlxBaseURL: "http://127.0.0.1:8080/v1",
  ollamaBaseURL: "http://localhost:11434/v1",
} as const;

// The vendors' public endpoints for the providers built on the OpenAI-compatible factory.
export const COMPATIBLE_VENDOR_URLS = {
  deepseek: "https://api.deepseek.com/v1",
  mistral: "https://api.mistral.ai/v1",
  openrouter: "https://openrouter.ai/api/v1",
} as const;

export const PRODUCT_SITE = "https://github.com/vorn-studio/vorn-app";
export const OPENROUTER_HEADERS = { "HTTP-Referer": PRODUCT_SITE, "X-Title": "Vorn" } as const;

export { CUSTOM_PREFIX, customModelId };
export const customEndpointAccount = (endpointId: string) => `${CUSTOM_PREFIX}${endpointId}-api-key`;
export const isCustomModelId = (id: string) => id.startsWith(CUSTOM_PREFIX);
export const customEndpointIdOf = (modelId: string) => modelId.slice(CUSTOM_PREFIX.length);
