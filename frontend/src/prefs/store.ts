// The preferences store `vorn-settings.json`: every preference with its default and corrections,
// one write path (correct, set, save at once, tell every window) and a subscription that follows
// the writes of any window.
import { emit, listen } from "../frame/bridge";
import { Store } from "../frame/shell";
import { customModelId, isCatalogueModel } from "./catalogue";

export const PREFS_FILE = "vorn-settings.json";
export const PREFS_CHANGED = "vorn://prefs-changed";

export interface CustomEndpoint {
  id: string;
  name: string;
  baseURL: string;
  modelId: string;
  contextLimit: number;
}

export interface LspCustomServer {
  id: string;
  name: string;
  command: string;
  args: string[];
  languages: Record<string, string>;
  rootMarkers: string[];
}

export interface ShortcutBinding {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  meta?: boolean;
}

export type LspActivation = "enabled" | "dismissed";

export interface Prefs {
  theme: "system" | "light" | "dark";
  themeId: string;
  backgroundKind: "none" | "image";
  backgroundImageId: string | null;
  backgroundOpacity: number;
  backgroundBlur: number;
  defaultModelId: string;
  editorTheme: string;
  editorFontSize: number;
  customInstructions: string;
  autostart: boolean;
  restoreWindowState: boolean;
  autocompleteEnabled: boolean;
  autocompleteTrigger: "auto" | "manual";
  autocompleteProvider: string;
  autocompleteModelId: string;
  lmstudioBaseURL: string;
  lmstudioModelId: string;
  mlxBaseURL: string;
  mlxModelId: string;
  ollamaBaseURL: string;
  ollamaModelId: string;
  openaiCompatibleBaseURL: string;
  openaiCompatibleModelId: string;
  openaiCompatibleContextLimit: number;
  customEndpoints: CustomEndpoint[];
  openrouterModelId: string;
  sttProvider: "openai" | "groq" | "whispercpp";
  groqSttModel: string;
  whispercppBaseURL: string;
  favoriteModelIds: string[];
  recentModelIds: string[];
  vimMode: boolean;
  editorWordWrap: boolean;
  showHidden: boolean;
  explorerGitDecorations: boolean;
  terminalWebglEnabled: boolean;
  terminalCursorBlink: boolean;
  terminalFontFamily: string;
  terminalFontWeight: "normal" | "500" | "600" | "bold";
  terminalShell: string;
  terminalLetterSpacing: number;
  terminalFontSize: number;
  terminalScrollback: number;
  lastWslDistro: string | null;
  zoomLevel: number;
  agentNotifications: boolean;
  defaultWorkspaceEnv: string;
  shortcuts: Record<string, ShortcutBinding[]>;
  editorAutoSave: boolean;
  editorAutoSaveDelay: number;
  editorFormatOnSave: boolean;
  editorFormatter: string;
  editorFormatterByLang: Record<string, string>;
  editorCustomFormatCommand: string;
  lspActivation: Record<string, LspActivation>;
  lspCustomServers: LspCustomServer[];
  // The folders where the person let a language server's command run, by command.
  lspTrustedFolders: Record<string, string[]>;
}

export type PrefKey = keyof Prefs;

// The 22 editor themes the settings window offers besides "auto".
export const EDITOR_THEME_IDS: readonly string[] = [
  "kanagawa",
  "kanagawa-lotus",
  "kanagawa-dragon",
  "tokyo-night",
  "catppuccin-mocha",
  "catppuccin-latte",
  "rose-pine",
  "rose-pine-dawn",
  "everforest",
  "everforest-light",
  "dracula",
  "solarized-dark",
  "solarized-light",
  "nord",
  "gruvbox-dark",
  "atomone",
  "aura",
  "copilot",
  "github-dark",
  "github-light",
  "xcode-dark",
  "xcode-light",
];

export const EDITOR_FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24] as const;
export const TERMINAL_FONT_SIZES = [10, 12, 13, 14, 15, 16, 18, 20, 22, 24] as const;
export const SCROLLBACK_PRESETS = [500, 1000, 2000, 5000, 10000, 25000] as const;

export const DEFAULT_MODEL_ID = "gpt-5.4-mini";

export const DEFAULTS: Prefs = {
  theme: "system",
  themeId: "vorn-default",
  backgroundKind: "none",
  backgroundImageId: null,
  backgroundOpacity: 0.5,
  backgroundBlur: 0,
  defaultModelId: DEFAULT_MODEL_ID,
  editorTheme: "auto",
  editorFontSize: 13,
  customInstructions: "",
  autostart: false,
  restoreWindowState: true,
  autocompleteEnabled: false,
  autocompleteTrigger: "auto",
  autocompleteProvider: "cerebras",
  autocompleteModelId: "gpt-oss-120b",
  lmstudioBaseURL: "http://localhost:1234/v1",
  lmstudioModelId: "",
  mlxBaseURL: "http://127.0.0.1:8080/v1",
  mlxModelId: "",
  ollamaBaseURL: "http://localhost:11434/v1",
  ollamaModelId: "",
  openaiCompatibleBaseURL: "",
  openaiCompatibleModelId: "",
  openaiCompatibleContextLimit: 128000,
  customEndpoints: [],
  openrouterModelId: "",
  sttProvider: "openai",
  groqSttModel: "whisper-large-v3-turbo",
  whispercppBaseURL: "http://127.0.0.1:8080",
  favoriteModelIds: [],
  recentModelIds: [],
  vimMode: false,
  editorWordWrap: false,
  showHidden: false,
  explorerGitDecorations: true,
  terminalWebglEnabled: true,
  terminalCursorBlink: false,
  terminalFontFamily: "",
  terminalFontWeight: "normal",
  terminalShell: "",
  terminalLetterSpacing: 0,
  terminalFontSize: 14,
  terminalScrollback: 2000,
  lastWslDistro: null,
  zoomLevel: 1,
  agentNotifications: true,
  defaultWorkspaceEnv: "local",
  shortcuts: {},
  editorAutoSave: false,
  editorAutoSaveDelay: 1000,
  editorFormatOnSave: false,
  editorFormatter: "lsp",
  editorFormatterByLang: {},
  editorCustomFormatCommand: "",
  lspActivation: {},
  lspCustomServers: [],
  lspTrustedFolders: {},
};

export const PREF_KEYS = Object.keys(DEFAULTS) as PrefKey[];
const knownKeys = new Set<string>(PREF_KEYS);
export const isPrefKey = (k: unknown): k is PrefKey => typeof k === "string" && knownKeys.has(k);

// ---- corrections

export const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Rounds halves towards positive infinity, then clamps; anything that is not a finite number
// takes the fallback.
export function wholeIn(v: unknown, lo: number, hi: number, fallback: number): number {
  if (!isFiniteNumber(v)) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(v)));
}

function fractionIn(v: unknown, fallback: number): number {
  if (!isFiniteNumber(v)) return fallback;
  return Math.min(1, Math.max(0, v));
}

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : v);

const FONT_WEIGHTS = new Set(["normal", "500", "600", "bold"]);
function fontWeight(v: unknown): Prefs["terminalFontWeight"] {
  const t = trimmed(v);
  return typeof t === "string" && FONT_WEIGHTS.has(t) ? (t as Prefs["terminalFontWeight"]) : "normal";
}

const MODIFIERS = ["ctrl", "shift", "alt", "meta"] as const;

// A binding as stored: a key name and boolean modifiers; anything else (a hand-edited entry without
// a key) is no binding.
function binding(v: unknown): ShortcutBinding | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  if (typeof r.key !== "string" || r.key === "") return null;
  const out: ShortcutBinding = { key: r.key };
  for (const m of MODIFIERS) {
    if (r[m] === undefined) continue;
    if (typeof r[m] !== "boolean") return null;
    out[m] = r[m];
  }
  return out;
}

// The `shortcuts` map without malformed entries: an id whose value is no list keeps its defaults,
// malformed bindings are dropped from a list, and a list left with none of its bindings counts as
// absent (an empty list as stored still unassigns).
export function shortcutOverrides(v: unknown): Record<string, ShortcutBinding[]> {
  const out: Record<string, ShortcutBinding[]> = {};
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [id, list] of Object.entries(v)) {
    if (!Array.isArray(list) || id === "__proto__") continue;
    const kept = list.map(binding).filter((b): b is ShortcutBinding => b !== null);
    if (kept.length > 0 || list.length === 0) out[id] = kept;
  }
  return out;
}


type Correction = (value: unknown) => unknown;

const both = {
  backgroundOpacity: (v: unknown) => fractionIn(v, 0.7),
  backgroundBlur: (v: unknown) => wholeIn(v, 0, 64, 16),
  editorFontSize: (v: unknown) => wholeIn(v, 8, 32, 13),
  terminalFontWeight: fontWeight,
  terminalScrollback: (v: unknown) => wholeIn(v, 200, 50000, 2000),
  editorAutoSaveDelay: (v: unknown) => wholeIn(v, 100, 60000, 1000),
  shortcuts: shortcutOverrides,
} satisfies Partial<Record<PrefKey, Correction>>;

// Applied when loading a stored value (absent values take the default before any correction).
const readCorrections: Partial<Record<PrefKey, Correction>> = {
  ...both,
  defaultModelId: (v) => (isCatalogueModel(v) ? v : DEFAULT_MODEL_ID),
  editorTheme: (v) => (typeof v === "string" && (v === "auto" || EDITOR_THEME_IDS.includes(v)) ? v : "auto"),
};

// Applied to a value before it is stored.
const writeCorrections: Partial<Record<PrefKey, Correction>> = {
  ...both,
  openaiCompatibleContextLimit: (v) => (isFiniteNumber(v) ? Math.max(1000, Math.round(v)) : 128000),
  groqSttModel: trimmed,
  whispercppBaseURL: trimmed,
  terminalFontFamily: trimmed,
  terminalShell: trimmed,
  terminalLetterSpacing: (v) => wholeIn(v, -10, 10, 0),
  terminalFontSize: (v) => wholeIn(v, 8, 32, 14),
};

export function correctForWrite<K extends PrefKey>(key: K, value: unknown): Prefs[K] {
  const c = writeCorrections[key];
  return (c ? c(value) : value) as Prefs[K];
}

// A stable 8-character id for the endpoint migrated from the older single-endpoint keys. The API key
// is stored under the endpoint id, so the id must come out the same on every load.
export function migratedEndpointId(baseURL: string, modelId: string): string {
  let h = 0x811c9dc5;
  for (const ch of `${baseURL}\n${modelId}`) {
    h ^= ch.codePointAt(0) ?? 0;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

function customEndpoints(entries: Map<string, unknown>): CustomEndpoint[] {
  const stored = entries.get("customEndpoints");
  if (Array.isArray(stored) && stored.length > 0) return stored as CustomEndpoint[];
  const baseURL = entries.get("openaiCompatibleBaseURL");
  const modelId = entries.get("openaiCompatibleModelId");
  if (typeof baseURL !== "string" || typeof modelId !== "string") return [];
  if (baseURL.trim() === "" || modelId.trim() === "") return [];
  const limit = entries.get("openaiCompatibleContextLimit");
  return [
    {
      id: migratedEndpointId(baseURL, modelId),
      name: "Custom endpoint",
      baseURL,
      modelId,
      contextLimit: limit === undefined || limit === null ? 128000 : (limit as number),
    },
  ];
}

// The full preference record from the store's entries.
export function prefsFromEntries(list: [string, unknown][]): Prefs {
  const entries = new Map(list);
  const out = { ...DEFAULTS } as Record<PrefKey, unknown>;
  for (const key of PREF_KEYS) {
    if (key === "customEndpoints" || key === "showHidden") continue;
    if (!entries.has(key)) continue;
    const c = readCorrections[key];
    const v = entries.get(key);
    out[key] = c ? c(v) : v;
  }
  out.customEndpoints = customEndpoints(entries);
  // Model lists keep catalogue models and the models of endpoints that still exist.
  const endpointModels = new Set((out.customEndpoints as CustomEndpoint[]).map((e) => customModelId(e.id)));
  const known = (id: unknown) => isCatalogueModel(id) || (typeof id === "string" && endpointModels.has(id));
  for (const key of ["favoriteModelIds", "recentModelIds"] as const) {
    const v = out[key];
    if (Array.isArray(v)) out[key] = v.filter(known);
  }
  const shown = entries.get("showHidden");
  const older = entries.get("showHiddenDirectories");
  out.showHidden = shown !== undefined && shown !== null ? shown : older !== undefined && older !== null ? older : false;
  return out as unknown as Prefs;
}

// ---- the store file

let storePromise: Promise<Store> | null = null;

function prefsStore(): Promise<Store> {
  if (!storePromise) {
    storePromise = Store.load(PREFS_FILE, { defaults: {}, autoSave: 200 }).catch((e) => {
      storePromise = null;
      throw e;
    });
  }
  return storePromise;
}

// Tests start each case with a fresh handle.
export function resetPrefsStoreForTests(): void {
  storePromise = null;
}

export async function loadPrefs(): Promise<Prefs> {
  const store = await prefsStore();
  return prefsFromEntries(await store.entries<unknown>());
}

// The one write path: correct, set, save at once, then tell every window. Settles after all three;
// a failing step stops the later ones.
export async function setPref<K extends PrefKey>(key: K, value: Prefs[K] | unknown): Promise<Prefs[K]> {
  const corrected = correctForWrite(key, value);
  const store = await prefsStore();
  await store.set(key, corrected);
  await store.save();
  await emit(PREFS_CHANGED, { key, value: corrected });
  return corrected;
}

// Sets or clears one language server's activation; the whole map goes through the write path.
export async function setLspActivation(id: string, state: LspActivation | null): Promise<void> {
  const store = await prefsStore();
  const current = (await store.get<Record<string, LspActivation>>("lspActivation")) ?? {};
  const next = { ...(typeof current === "object" && current !== null ? current : {}) };
  if (state === null) delete next[id];
  else next[id] = state;
  await setPref("lspActivation", next);
}

export type PrefListener = <K extends PrefKey>(key: K, value: Prefs[K]) => void;

// Follows the writes of every window (this one included). Unknown keys are ignored.
export function subscribePrefs(cb: PrefListener): () => void {
  let ended = false;
  let off: (() => void) | null = null;
  listen<{ key: unknown; value: unknown }>(PREFS_CHANGED, (e) => {
    const p = e.payload;
    if (p && isPrefKey(p.key)) cb(p.key, p.value as never);
  }).then(
    (u) => {
      if (ended) u();
      else off = u;
    },
    (e) => console.error("[vorn] prefs subscription failed:", e),
  );
  return () => {
    ended = true;
    off?.();
  };
}
