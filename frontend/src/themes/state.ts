// The theme state of one window: mode, theme id, preview and the custom themes, applied to the root
// element on every change. Both windows start it before their first render.
import { create } from "zustand";

import { EDITOR_THEME_IDS } from "../prefs/store";
import { initPrefs, prefs } from "../prefs/state";
import { setPref, subscribePrefs } from "../prefs/store";
import { BUILTIN_THEMES, builtinTheme } from "./builtins";
import { listCustomThemes, subscribeCustomThemes } from "./customStore";
import { applyVariant, DEFAULT_THEME_ID, paletteMode, variantFor, type Mode, type ThemeRecord } from "./model";

export type ModeSetting = "system" | "light" | "dark";

export interface ThemeState {
  mode: ModeSetting;
  systemDark: boolean;
  themeId: string;
  previewId: string | null;
  customThemes: ThemeRecord[];
}

const MODE_KEY = "vorn-ui-theme-shadow";
const ID_KEY = "vorn-ui-theme-id-shadow";

function readCopy(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeCopy(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // the next page paints with the stored preference once loaded
  }
}

const isMode = (v: unknown): v is ModeSetting => v === "system" || v === "light" || v === "dark";

function initialState(): ThemeState {
  const m = readCopy(MODE_KEY);
  return {
    mode: isMode(m) ? m : "system",
    systemDark: false,
    themeId: readCopy(ID_KEY) || DEFAULT_THEME_ID,
    previewId: null,
    customThemes: [],
  };
}

export const useThemeState = create<ThemeState>(initialState);

export const resolvedMode = (s: Pick<ThemeState, "mode" | "systemDark">): Mode =>
  s.mode === "system" ? (s.systemDark ? "dark" : "light") : s.mode;

// The record for an id: custom themes first, then built-ins, else the default.
export function findTheme(id: string, custom: readonly ThemeRecord[]): ThemeRecord {
  return custom.find((t) => t.id === id) ?? builtinTheme(id) ?? BUILTIN_THEMES[0]!;
}

export const shownThemeId = (s: ThemeState) => s.previewId ?? s.themeId;

// The root element takes the shown theme's variant and the class of that variant's mode: a theme
// without a variant for the mode shows its other one, and the page's own colours (frames, text)
// must match it, or light text lands on a light frame.
export function applyThemeState(s: ThemeState, root: HTMLElement = document.documentElement): void {
  const wanted = resolvedMode(s);
  const id = shownThemeId(s);
  const theme = id === DEFAULT_THEME_ID ? null : findTheme(id, s.customThemes);
  const mode = theme ? paletteMode(theme, wanted) : wanted;
  root.classList.remove("light", "dark");
  root.classList.add(mode);
  applyVariant(root, theme ? variantFor(theme, mode) : null);
}

// The editor palette for a preference: itself, or for "auto" the shown theme's entry for the mode.
export function resolveEditorTheme(pref: string, themeId: string, custom: readonly ThemeRecord[], mode: Mode): string {
  if (pref !== "auto") return pref;
  const e = findTheme(themeId, custom).editorTheme;
  const id = e?.[mode] ?? e?.dark ?? e?.light;
  if (id && EDITOR_THEME_IDS.includes(id)) return id;
  return mode === "light" ? "github-light" : "atomone";
}

export const autoEditorTheme = (): string => {
  const s = useThemeState.getState();
  return resolveEditorTheme("auto", shownThemeId(s), s.customThemes, resolvedMode(s));
};

// ---- actions

export function setMode(mode: ModeSetting): void {
  useThemeState.setState({ mode });
  writeCopy(MODE_KEY, mode);
  void setPref("theme", mode).catch((e) => console.error("[vorn] theme mode not stored:", e));
}

export function setThemeId(id: string): Promise<unknown> {
  useThemeState.setState({ previewId: null, themeId: id });
  writeCopy(ID_KEY, id);
  return setPref("themeId", id).catch((e) => console.error("[vorn] theme not stored:", e));
}

export const previewThemeId = (id: string | null) => useThemeState.setState({ previewId: id });

async function reloadCustom(): Promise<void> {
  try {
    useThemeState.setState({ customThemes: await listCustomThemes() });
  } catch (e) {
    console.error("[vorn] custom themes not loaded:", e);
  }
}

let stop: (() => void) | null = null;

// Applies the first-paint copies at once, then follows the preferences, the custom-theme store and
// the system's colour scheme. Answers when the preferences and custom themes are in.
export async function startThemeState(root: HTMLElement = document.documentElement): Promise<void> {
  stop?.();
  const offs: (() => void)[] = [];
  const media = typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
  useThemeState.setState({ systemDark: media?.matches ?? false });
  if (media) {
    const onScheme = (e: MediaQueryListEvent) => useThemeState.setState({ systemDark: e.matches });
    media.addEventListener("change", onScheme);
    offs.push(() => media.removeEventListener("change", onScheme));
  }
  applyThemeState(useThemeState.getState(), root);
  offs.push(useThemeState.subscribe((s) => applyThemeState(s, root)));
  offs.push(
    subscribePrefs((key, value) => {
      if (key === "theme" && isMode(value)) {
        useThemeState.setState({ mode: value });
        writeCopy(MODE_KEY, value);
      } else if (key === "themeId" && typeof value === "string") {
        useThemeState.setState({ themeId: value });
        writeCopy(ID_KEY, value);
      }
    }),
  );
  offs.push(subscribeCustomThemes(() => void reloadCustom()));
  stop = () => offs.forEach((f) => f());
  await Promise.all([
    initPrefs().then(
      () => {
        const p = prefs();
        const mode = isMode(p.theme) ? p.theme : "system";
        useThemeState.setState({ mode, themeId: p.themeId });
        writeCopy(MODE_KEY, mode);
        writeCopy(ID_KEY, p.themeId);
      },
      (e) => console.error("[vorn] theme preferences not loaded:", e),
    ),
    reloadCustom(),
  ]);
}

export function resetThemeStateForTests(): void {
  stop?.();
  stop = null;
  useThemeState.setState(initialState());
}
