// Which editor palette the editor shows: the `editorTheme` preference, or for "auto" what the app's
// theme resolves to (the theme feature installs that resolver and says when its answer changes).
import { create } from "zustand";

import { FALLBACK_THEME } from "./palettes";

let resolveAuto: () => string = () =>
  typeof document !== "undefined" && document.documentElement.classList.contains("light") ? "github-light" : FALLBACK_THEME;

// The current answer for "auto", so open editors repaint when it changes.
export const useAutoEditorTheme = create<{ id: string }>(() => ({ id: FALLBACK_THEME }));

export function refreshAutoEditorTheme(): void {
  const id = resolveAuto();
  if (useAutoEditorTheme.getState().id !== id) useAutoEditorTheme.setState({ id });
}

export function setAutoEditorTheme(fn: (() => string) | null): void {
  resolveAuto = fn ?? (() => FALLBACK_THEME);
  refreshAutoEditorTheme();
}

export const editorThemeId = (pref: string) => (pref === "auto" ? resolveAuto() : pref);
