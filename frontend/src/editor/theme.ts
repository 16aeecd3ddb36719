// Which editor palette the editor shows: the `editorTheme` preference, or for "auto" what the app's
// theme resolves to (the theme feature installs that resolver).
import { FALLBACK_THEME } from "./palettes";

let resolveAuto: () => string = () =>
  typeof document !== "undefined" && document.documentElement.classList.contains("light") ? "github-light" : FALLBACK_THEME;

export function setAutoEditorTheme(fn: (() => string) | null): void {
  resolveAuto = fn ?? (() => FALLBACK_THEME);
}

export const editorThemeId = (pref: string) => (pref === "auto" ? resolveAuto() : pref);
