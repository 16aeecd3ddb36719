// Theme records, their custom properties and validation of records that come from files.

export const COLOR_KEYS = [
  "background",
  "foreground",
  "card",
  "cardForeground",
  "popover",
  "popoverForeground",
  "primary",
  "primaryForeground",
  "secondary",
  "secondaryForeground",
  "muted",
  "mutedForeground",
  "accent",
  "accentForeground",
  "destructive",
  "border",
  "input",
  "ring",
  "sidebar",
  "sidebarForeground",
  "sidebarPrimary",
  "sidebarPrimaryForeground",
  "sidebarAccent",
  "sidebarAccentForeground",
  "sidebarBorder",
  "sidebarRing",
  "radius",
] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];

export interface TerminalColors {
  background?: string;
  foreground?: string;
  cursor?: string;
  cursorAccent?: string;
  selection?: string;
  ansi?: string[];
}

export interface ThemeVariant {
  colors?: Partial<Record<ColorKey, string>>;
  terminal?: TerminalColors;
}

export type Mode = "light" | "dark";

export interface ThemeRecord {
  id: string;
  name: string;
  description?: string;
  author?: string;
  editorTheme?: { light?: string; dark?: string };
  variants: { light?: ThemeVariant; dark?: ThemeVariant };
}

export const DEFAULT_THEME_ID = "vorn-default";
export const THEME_ID_PATTERN = /^[a-z0-9][a-z0-9-]{1,63}$/;

// "cardForeground" -> "--card-foreground".
export const colorProperty = (key: ColorKey): string => "--" + key.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());

const ANSI_NAMES = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"];
export const ANSI_PROPERTIES = [
  ...ANSI_NAMES.map((c) => `--terminal-ansi-${c}`),
  ...ANSI_NAMES.map((c) => `--terminal-ansi-bright-${c}`),
];
const TERMINAL_FIELDS = ["background", "foreground", "cursor", "cursorAccent", "selection"] as const;
const terminalProperty = (f: (typeof TERMINAL_FIELDS)[number]) => "--terminal-" + f.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());

export const THEME_PROPERTIES: readonly string[] = [
  ...COLOR_KEYS.map(colorProperty),
  ...TERMINAL_FIELDS.map(terminalProperty),
  ...ANSI_PROPERTIES,
];

// The variant shown in a mode: that mode's, else dark, else light.
export const variantFor = (t: ThemeRecord, mode: Mode): ThemeVariant | undefined => t.variants[mode] ?? t.variants.dark ?? t.variants.light;
// The mode of the variant `variantFor` picks.
export const paletteMode = (t: ThemeRecord, mode: Mode): Mode => (t.variants[mode] ? mode : t.variants.dark ? "dark" : t.variants.light ? "light" : mode);

// Sets a variant's properties on an element; every theme property is removed first, so a null
// variant leaves the style sheet's own values.
export function applyVariant(el: HTMLElement, v: ThemeVariant | null | undefined): void {
  for (const p of THEME_PROPERTIES) el.style.removeProperty(p);
  if (!v) return;
  for (const k of COLOR_KEYS) {
    const c = v.colors?.[k];
    if (typeof c === "string" && c !== "") el.style.setProperty(colorProperty(k), c);
  }
  const t = v.terminal;
  if (!t) return;
  for (const f of TERMINAL_FIELDS) {
    const c = t[f];
    if (typeof c === "string") el.style.setProperty(terminalProperty(f), c);
  }
  (t.ansi ?? []).slice(0, 16).forEach((c, i) => el.style.setProperty(ANSI_PROPERTIES[i]!, c));
}

// ---- validation

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const colorKeys: ReadonlySet<string> = new Set(COLOR_KEYS);

export type Validation = { ok: true; theme: ThemeRecord } | { ok: false; error: string };

function validateVariant(v: unknown, p: string): { error: string } | { variant: ThemeVariant } {
  if (!isObject(v)) return { error: `${p} must be an object` };
  const out: ThemeVariant = {};
  if (v.colors !== undefined) {
    if (!isObject(v.colors)) return { error: `${p}.colors must be an object` };
    const colors: Partial<Record<ColorKey, string>> = {};
    for (const [k, c] of Object.entries(v.colors)) {
      if (!colorKeys.has(k)) return { error: `${p}.colors.${k} is not a recognized color key` };
      if (typeof c !== "string" || c === "") return { error: `${p}.colors.${k} must be a non-empty string` };
      colors[k as ColorKey] = c;
    }
    out.colors = colors;
  }
  if (v.terminal !== undefined) {
    const t = v.terminal;
    if (!isObject(t)) return { error: `${p}.terminal must be an object` };
    const term: TerminalColors = {};
    for (const f of TERMINAL_FIELDS) {
      if (t[f] === undefined) continue;
      if (typeof t[f] !== "string") return { error: `${p}.terminal.${f} must be a string` };
      term[f] = t[f];
    }
    if (t.ansi !== undefined) {
      if (!Array.isArray(t.ansi) || t.ansi.length !== 16) return { error: `${p}.terminal.ansi must be an array of 16 strings` };
      const bad = t.ansi.findIndex((c) => typeof c !== "string");
      if (bad >= 0) return { error: `${p}.terminal.ansi[${bad}] must be a string` };
      term.ansi = [...(t.ansi as string[])];
    }
    out.terminal = term;
  }
  return { variant: out };
}

// Checks a parsed record and keeps only the fields a theme has; the first failure found wins.
export function validateTheme(raw: unknown): Validation {
  if (!isObject(raw)) return { ok: false, error: "Theme must be a JSON object" };
  if (typeof raw.id !== "string" || !THEME_ID_PATTERN.test(raw.id)) return { ok: false, error: "id must be a kebab-case string (a-z, 0-9, -)" };
  if (typeof raw.name !== "string" || raw.name.trim() === "") return { ok: false, error: "name must be a non-empty string" };
  if (!isObject(raw.variants)) return { ok: false, error: "variants must be an object" };
  const variants: ThemeRecord["variants"] = {};
  for (const mode of ["light", "dark"] as const) {
    if (raw.variants[mode] === undefined) continue;
    const r = validateVariant(raw.variants[mode], `variants.${mode}`);
    if ("error" in r) return { ok: false, error: r.error };
    variants[mode] = r.variant;
  }
  if (!variants.light && !variants.dark) return { ok: false, error: "variants must contain at least one of: light, dark" };
  const theme: ThemeRecord = { id: raw.id, name: raw.name.trim(), variants };
  if (typeof raw.author === "string") theme.author = raw.author;
  if (typeof raw.description === "string") theme.description = raw.description;
  if (isObject(raw.editorTheme)) {
    const e: { light?: string; dark?: string } = {};
    if (typeof raw.editorTheme.light === "string") e.light = raw.editorTheme.light;
    if (typeof raw.editorTheme.dark === "string") e.dark = raw.editorTheme.dark;
    if (e.light !== undefined || e.dark !== undefined) theme.editorTheme = e;
  }
  return { ok: true, theme };
}

export function parseTheme(text: string): Validation {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: e instanceof Error && e.message ? e.message : "invalid JSON" };
  }
  return validateTheme(raw);
}
