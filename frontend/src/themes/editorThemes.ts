// The editor's colour themes as the settings list them.
import type { Mode } from "./model";

export const EDITOR_THEMES: readonly { id: string; name: string; mode: Mode }[] = [
  { id: "kanagawa", name: "Kanagawa Wave", mode: "dark" },
  { id: "kanagawa-lotus", name: "Kanagawa Lotus", mode: "light" },
  { id: "kanagawa-dragon", name: "Kanagawa Dragon", mode: "dark" },
  { id: "tokyo-night", name: "Tokyo Night", mode: "dark" },
  { id: "catppuccin-mocha", name: "Catppuccin Mocha", mode: "dark" },
  { id: "catppuccin-latte", name: "Catppuccin Latte", mode: "light" },
  { id: "rose-pine", name: "Rosé Pine", mode: "dark" },
  { id: "rose-pine-dawn", name: "Rosé Pine Dawn", mode: "light" },
  { id: "everforest", name: "Everforest Dark", mode: "dark" },
  { id: "everforest-light", name: "Everforest Light", mode: "light" },
  { id: "dracula", name: "Dracula", mode: "dark" },
  { id: "solarized-dark", name: "Solarized Dark", mode: "dark" },
  { id: "solarized-light", name: "Solarized Light", mode: "light" },
  { id: "nord", name: "Nord", mode: "dark" },
  { id: "gruvbox-dark", name: "Gruvbox Dark", mode: "dark" },
  { id: "atomone", name: "Atom One", mode: "dark" },
  { id: "aura", name: "Aura", mode: "dark" },
  { id: "copilot", name: "Copilot", mode: "dark" },
  { id: "github-dark", name: "GitHub Dark", mode: "dark" },
  { id: "github-light", name: "GitHub Light", mode: "light" },
  { id: "xcode-dark", name: "Xcode Dark", mode: "dark" },
  { id: "xcode-light", name: "Xcode Light", mode: "light" },
];

// Those of the mode first, the others after and disabled.
export function editorThemeChoices(mode: Mode): { id: string; name: string; disabled: boolean }[] {
  const own = EDITOR_THEMES.filter((t) => t.mode === mode);
  const other = EDITOR_THEMES.filter((t) => t.mode !== mode);
  return [...own.map((t) => ({ ...t, disabled: false })), ...other.map((t) => ({ ...t, disabled: true }))];
}
