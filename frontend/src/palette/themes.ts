// The theme view's source: the list of themes and the live preview, given by the themes feature.
import { EDITOR_THEME_IDS } from "../prefs/store";
import { fuzzyScore } from "./fuzzy";

export interface ThemeEntry {
  id: string;
  name: string;
}

// Until a themes feature gives its own, the editor palettes stand in.
let source: () => ThemeEntry[] = () => EDITOR_THEME_IDS.map((id) => ({ id, name: id }));
let preview: (id: string | null) => void = () => {};

export function setThemeSource(fn: () => ThemeEntry[]): void {
  source = fn;
}

// The preview shows a theme without choosing it; null ends it and restores the theme in use.
export function setThemePreview(fn: (id: string | null) => void): void {
  preview = fn;
}

export const listThemes = (): ThemeEntry[] => source();
export const previewTheme = (id: string | null): void => preview(id);

// Themes whose name or id match the term, best first; ties keep the list's order.
export function filterThemes(list: readonly ThemeEntry[], term: string): ThemeEntry[] {
  if (!term) return [...list];
  return list
    .map((t, index) => {
      const a = fuzzyScore(term, t.name);
      const b = fuzzyScore(term, t.id);
      return { t, index, score: a === null ? b : b === null ? a : Math.max(a, b) };
    })
    .filter((r) => r.score !== null)
    .sort((x, y) => (y.score as number) - (x.score as number) || x.index - y.index)
    .map((r) => r.t);
}
