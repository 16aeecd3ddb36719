// Which editor palette the editor shows: the `editorTheme` preference, or for "auto" what the app's
// theme resolves to (the theme feature installs that resolver and says when its answer changes).
import { create } from "zustand";

import { prefs, usePrefs } from "../prefs/state";
import { codeTokenProperties, FALLBACK_THEME, paletteFor } from "./palettes";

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

// The palette an editor surface shows now: a component using it renders again when the preference
// or the "auto" answer changes, so diff views and editors repaint live alike.
export function useEditorPalette(): string {
  const pref = usePrefs((p) => p.editorTheme);
  useAutoEditorTheme((s) => s.id);
  return editorThemeId(pref);
}

// Keeps the page's code-token colours on the editor palette, now and after every change of the
// preference or of the "auto" answer.
export function followCodeTokenColours(root: HTMLElement = document.documentElement): () => void {
  let shown = "";
  const apply = () => {
    const id = editorThemeId(prefs().editorTheme);
    if (id === shown) return;
    shown = id;
    for (const [k, v] of Object.entries(codeTokenProperties(paletteFor(id)))) root.style.setProperty(k, v);
  };
  apply();
  const offs = [usePrefs.subscribe(apply), useAutoEditorTheme.subscribe(apply)];
  return () => offs.forEach((off) => off());
}
