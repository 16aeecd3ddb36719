// The built-in themes. Each variant is written as a short palette and widened to every interface
// key, so all variants set the same keys and the terminal follows the interface's colours.
import type { ThemeRecord, ThemeVariant } from "./model";

interface Palette {
  bg: string;
  fg: string;
  card: string;
  muted: string;
  mutedFg: string;
  primary: string;
  primaryFg: string;
  accent: string;
  border: string;
  destructive: string;
  cursor: string;
  selection: string;
  ansi: string; // sixteen colours, space-separated
  radius?: string;
}

function variant(p: Palette): ThemeVariant {
  return {
    colors: {
      background: p.bg,
      foreground: p.fg,
      card: p.card,
      cardForeground: p.fg,
      popover: p.card,
      popoverForeground: p.fg,
      primary: p.primary,
      primaryForeground: p.primaryFg,
      secondary: p.muted,
      secondaryForeground: p.fg,
      muted: p.muted,
      mutedForeground: p.mutedFg,
      accent: p.accent,
      accentForeground: p.fg,
      destructive: p.destructive,
      border: p.border,
      input: p.border,
      ring: p.primary,
      sidebar: p.card,
      sidebarForeground: p.fg,
      sidebarPrimary: p.primary,
      sidebarPrimaryForeground: p.primaryFg,
      sidebarAccent: p.accent,
      sidebarAccentForeground: p.fg,
      sidebarBorder: p.border,
      sidebarRing: p.primary,
      ...(p.radius ? { radius: p.radius } : {}),
    },
    terminal: { background: p.bg, foreground: p.fg, cursor: p.cursor, cursorAccent: p.bg, selection: p.selection, ansi: p.ansi.split(" ") },
  };
}

const theme = (
  id: string,
  name: string,
  description: string,
  editor: { dark: string; light?: string },
  dark: Palette | null,
  light: Palette | null,
): ThemeRecord => ({
  id,
  name,
  description,
  editorTheme: editor,
  variants: { ...(dark ? { dark: variant(dark) } : {}), ...(light ? { light: variant(light) } : {}) },
});

export const BUILTIN_THEMES: readonly ThemeRecord[] = [
  { id: "vorn-default", name: "Vorn Default", description: "The standard Vorn look.", editorTheme: { dark: "atomone", light: "atomone" }, variants: {} },
  theme(
    "claude",
    "Claude",
    "Warm clay accent on paper.",
    { dark: "copilot", light: "github-light" },
    { bg: "#1f1e1b", fg: "#ece8df", card: "#262521", muted: "#302e29", mutedFg: "#a39e92", primary: "#d97757", primaryFg: "#1f1e1b", accent: "#3a3631", border: "#3a3832", destructive: "#e5534b", cursor: "#d97757", selection: "rgba(217,119,87,0.28)", ansi: "#2a2925 #e5534b #8fb573 #e0b050 #6f9fd8 #c58fc9 #6fbfb5 #d9d4c7 #5c5850 #f07b70 #a9cf8d #f0c870 #8fb8ec #dba9de #8fd6cc #f5f1e8", radius: "0.6rem" },
    { bg: "#faf9f5", fg: "#1f1e1b", card: "#f3f1ea", muted: "#ece9e0", mutedFg: "#6b665c", primary: "#c15f3c", primaryFg: "#ffffff", accent: "#e8e3d7", border: "#dedad0", destructive: "#c4342b", cursor: "#c15f3c", selection: "rgba(193,95,60,0.22)", ansi: "#1f1e1b #b8362d #4f7a35 #9a6b12 #2f5f9e #8a4a91 #2c7a70 #d8d4ca #6b665c #d24a40 #5f8f43 #b07d1a #3d72b8 #a05aa6 #36907f #f3f1ea", radius: "0.6rem" },
  ),
  theme(
    "kanagawa",
    "Kanagawa",
    "Wave and lotus palettes inspired by Hokusai.",
    { dark: "kanagawa", light: "kanagawa-lotus" },
    { bg: "#1f1f28", fg: "#dcd7ba", card: "#2a2a37", muted: "#363646", mutedFg: "#727169", primary: "#7e9cd8", primaryFg: "#1f1f28", accent: "#2d4f67", border: "#363646", destructive: "#e82424", cursor: "#c8c093", selection: "#2d4f67", ansi: "#090618 #c34043 #76946a #c0a36e #7e9cd8 #957fb8 #6a9589 #c8c093 #727169 #e82424 #98bb6c #e6c384 #7fb4ca #938aa9 #7aa89f #dcd7ba" },
    { bg: "#f2ecbc", fg: "#545464", card: "#e7dba0", muted: "#e4d794", mutedFg: "#8a8980", primary: "#4d699b", primaryFg: "#f2ecbc", accent: "#c9cbd1", border: "#d5cea3", destructive: "#e82424", cursor: "#43436c", selection: "#c9cbd1", ansi: "#1f1f28 #c84053 #6f894e #77713f #4d699b #b35b79 #597b75 #545464 #8a8980 #d7474b #6e915f #836f4a #6693bf #624c83 #5e857a #43436c" },
  ),
  theme(
    "kanagawa-dragon",
    "Kanagawa Dragon",
    "The darker, earthier Kanagawa.",
    { dark: "kanagawa-dragon" },
    { bg: "#181616", fg: "#c5c9c5", card: "#201d1d", muted: "#282727", mutedFg: "#737c73", primary: "#8ba4b0", primaryFg: "#181616", accent: "#2d4f67", border: "#393836", destructive: "#c4746e", cursor: "#c8c093", selection: "#2d4f67", ansi: "#0d0c0c #c4746e #8a9a7b #c4b28a #8ba4b0 #a292a3 #8ea4a2 #c8c093 #a6a69c #e46876 #87a987 #e6c384 #7fb4ca #938aa9 #7aa89f #c5c9c5" },
    null,
  ),
  theme(
    "tokyo-night",
    "Tokyo Night",
    "Downtown Tokyo lights at night.",
    { dark: "tokyo-night" },
    { bg: "#1a1b26", fg: "#c0caf5", card: "#1f2335", muted: "#292e42", mutedFg: "#565f89", primary: "#7aa2f7", primaryFg: "#1a1b26", accent: "#283457", border: "#292e42", destructive: "#f7768e", cursor: "#c0caf5", selection: "#283457", ansi: "#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6 #414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5" },
    null,
  ),
  theme(
    "catppuccin",
    "Catppuccin",
    "Soothing pastels: Mocha and Latte.",
    { dark: "catppuccin-mocha", light: "catppuccin-latte" },
    { bg: "#1e1e2e", fg: "#cdd6f4", card: "#181825", muted: "#313244", mutedFg: "#a6adc8", primary: "#cba6f7", primaryFg: "#1e1e2e", accent: "#45475a", border: "#313244", destructive: "#f38ba8", cursor: "#f5e0dc", selection: "#45475a", ansi: "#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de #585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8" },
    { bg: "#eff1f5", fg: "#4c4f69", card: "#e6e9ef", muted: "#ccd0da", mutedFg: "#6c6f85", primary: "#8839ef", primaryFg: "#eff1f5", accent: "#bcc0cc", border: "#ccd0da", destructive: "#d20f39", cursor: "#dc8a78", selection: "#bcc0cc", ansi: "#5c5f77 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #acb0be #6c6f85 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #bcc0cc" },
  ),
  theme(
    "rose-pine",
    "Rosé Pine",
    "All natural pine, faux fur and a bit of soho vibes.",
    { dark: "rose-pine", light: "rose-pine-dawn" },
    { bg: "#191724", fg: "#e0def4", card: "#1f1d2e", muted: "#26233a", mutedFg: "#908caa", primary: "#c4a7e7", primaryFg: "#191724", accent: "#403d52", border: "#26233a", destructive: "#eb6f92", cursor: "#524f67", selection: "#403d52", ansi: "#26233a #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4 #6e6a86 #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4" },
    { bg: "#faf4ed", fg: "#575279", card: "#fffaf3", muted: "#f2e9e1", mutedFg: "#797593", primary: "#907aa9", primaryFg: "#faf4ed", accent: "#dfdad9", border: "#f2e9e1", destructive: "#b4637a", cursor: "#cecacd", selection: "#dfdad9", ansi: "#f2e9e1 #b4637a #286983 #ea9d34 #56949f #907aa9 #d7827e #575279 #9893a5 #b4637a #286983 #ea9d34 #56949f #907aa9 #d7827e #575279" },
  ),
  theme(
    "everforest",
    "Everforest",
    "A green-based, warm and soft forest palette.",
    { dark: "everforest", light: "everforest-light" },
    { bg: "#2d353b", fg: "#d3c6aa", card: "#343f44", muted: "#3d484d", mutedFg: "#859289", primary: "#a7c080", primaryFg: "#2d353b", accent: "#475258", border: "#475258", destructive: "#e67e80", cursor: "#d3c6aa", selection: "#543a48", ansi: "#475258 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #d3c6aa #5c6a72 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #d3c6aa" },
    { bg: "#fdf6e3", fg: "#5c6a72", card: "#f4f0d9", muted: "#efebd4", mutedFg: "#939f91", primary: "#8da101", primaryFg: "#fdf6e3", accent: "#e6e2cc", border: "#e0dcc7", destructive: "#f85552", cursor: "#5c6a72", selection: "#eaedc8", ansi: "#5c6a72 #f85552 #8da101 #dfa000 #3a94c5 #df69ba #35a77c #dfddc8 #939f91 #f85552 #8da101 #dfa000 #3a94c5 #df69ba #35a77c #f4f0d9" },
  ),
  theme(
    "nord",
    "Nord",
    "An arctic, north-bluish palette.",
    { dark: "nord", light: "xcode-light" },
    { bg: "#2e3440", fg: "#d8dee9", card: "#3b4252", muted: "#434c5e", mutedFg: "#81a1c1", primary: "#88c0d0", primaryFg: "#2e3440", accent: "#4c566a", border: "#3b4252", destructive: "#bf616a", cursor: "#d8dee9", selection: "#434c5e", ansi: "#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4" },
    { bg: "#eceff4", fg: "#2e3440", card: "#e5e9f0", muted: "#d8dee9", mutedFg: "#4c566a", primary: "#5e81ac", primaryFg: "#eceff4", accent: "#d8dee9", border: "#d8dee9", destructive: "#bf616a", cursor: "#2e3440", selection: "#d8dee9", ansi: "#3b4252 #bf616a #8fa876 #c5a25d #5e81ac #b48ead #6a9fb5 #d8dee9 #4c566a #bf616a #a3be8c #d08770 #81a1c1 #b48ead #8fbcbb #e5e9f0" },
  ),
  theme(
    "gruvbox",
    "Gruvbox",
    "Retro groove with warm contrast.",
    { dark: "gruvbox-dark", light: "github-light" },
    { bg: "#282828", fg: "#ebdbb2", card: "#32302f", muted: "#3c3836", mutedFg: "#a89984", primary: "#fabd2f", primaryFg: "#282828", accent: "#504945", border: "#3c3836", destructive: "#fb4934", cursor: "#ebdbb2", selection: "#504945", ansi: "#282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984 #928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2" },
    { bg: "#fbf1c7", fg: "#3c3836", card: "#f2e5bc", muted: "#ebdbb2", mutedFg: "#7c6f64", primary: "#b57614", primaryFg: "#fbf1c7", accent: "#d5c4a1", border: "#ebdbb2", destructive: "#9d0006", cursor: "#3c3836", selection: "#d5c4a1", ansi: "#fbf1c7 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #7c6f64 #928374 #9d0006 #79740e #b57614 #076678 #8f3f71 #427b58 #3c3836" },
  ),
  theme(
    "dracula",
    "Dracula",
    "A dark theme for vampires.",
    { dark: "dracula" },
    { bg: "#282a36", fg: "#f8f8f2", card: "#21222c", muted: "#343746", mutedFg: "#6272a4", primary: "#bd93f9", primaryFg: "#282a36", accent: "#44475a", border: "#44475a", destructive: "#ff5555", cursor: "#f8f8f2", selection: "#44475a", ansi: "#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff" },
    null,
  ),
  theme(
    "solarized",
    "Solarized",
    "Precision colours for machines and people.",
    { dark: "solarized-dark", light: "solarized-light" },
    { bg: "#002b36", fg: "#839496", card: "#073642", muted: "#073642", mutedFg: "#586e75", primary: "#268bd2", primaryFg: "#fdf6e3", accent: "#0a4656", border: "#0a4656", destructive: "#dc322f", cursor: "#93a1a1", selection: "#073642", ansi: "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3" },
    { bg: "#fdf6e3", fg: "#657b83", card: "#eee8d5", muted: "#eee8d5", mutedFg: "#93a1a1", primary: "#268bd2", primaryFg: "#fdf6e3", accent: "#e4ddc8", border: "#e4ddc8", destructive: "#dc322f", cursor: "#586e75", selection: "#eee8d5", ansi: "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3" },
  ),
  theme(
    "tide",
    "Tide",
    "Deep slate with muted teal.",
    { dark: "nord", light: "github-light" },
    { bg: "#151b22", fg: "#d5dde5", card: "#1b232c", muted: "#232d38", mutedFg: "#8594a3", primary: "#5fb3b3", primaryFg: "#151b22", accent: "#26343f", border: "#2a3440", destructive: "#e06c75", cursor: "#5fb3b3", selection: "rgba(95,179,179,0.25)", ansi: "#1b232c #e06c75 #8fbf7f #d8b36a #6a9fd4 #b48ead #5fb3b3 #c5cdd5 #4e5c6a #ef8891 #a6d196 #e8c77f #86b4e4 #c7a2c2 #7bcaca #eef2f5" },
    { bg: "#f5f8fa", fg: "#1d2a35", card: "#edf2f5", muted: "#e2e9ee", mutedFg: "#5d6d7b", primary: "#2c8a8a", primaryFg: "#ffffff", accent: "#d8e4ea", border: "#d6dfe5", destructive: "#c2414c", cursor: "#2c8a8a", selection: "rgba(44,138,138,0.2)", ansi: "#1d2a35 #c2414c #4d8a3e #a07a1f #2f6ba8 #865b8c #2c8a8a #d6dfe5 #5d6d7b #d4535e #5f9c4f #b58c2c #3f7dbd #9a6ea0 #3a9c9c #edf2f5" },
  ),
  theme(
    "sage",
    "Sage",
    "Muted forest green.",
    { dark: "atomone", light: "github-light" },
    { bg: "#171c18", fg: "#dce3da", card: "#1d231e", muted: "#252d26", mutedFg: "#8c9a8b", primary: "#8fb58a", primaryFg: "#171c18", accent: "#2b352c", border: "#2c352d", destructive: "#d9736c", cursor: "#8fb58a", selection: "rgba(143,181,138,0.25)", ansi: "#1d231e #d9736c #8fb58a #d4b86a #7d9fc0 #b293b8 #7fb5a8 #cfd8cd #55625a #e88b84 #a6c9a1 #e3c97f #95b4d2 #c5a8ca #95c8bb #eef2ec" },
    { bg: "#f6f8f4", fg: "#1f2a1f", card: "#eef2eb", muted: "#e3e9df", mutedFg: "#5e6d5c", primary: "#4f7a4a", primaryFg: "#ffffff", accent: "#dbe4d6", border: "#d8e0d3", destructive: "#b84840", cursor: "#4f7a4a", selection: "rgba(79,122,74,0.2)", ansi: "#1f2a1f #b84840 #4f7a4a #9a7a22 #3d6790 #7d5a86 #3f7f70 #d8e0d3 #5e6d5c #cc5a51 #5f8c59 #ad8c30 #4d79a3 #906d99 #4f9282 #eef2eb" },
  ),
  theme(
    "caffeine",
    "Caffeine",
    "Cream and espresso.",
    { dark: "copilot", light: "github-light" },
    { bg: "#1c1714", fg: "#ede3d6", card: "#241e1a", muted: "#2e2621", mutedFg: "#a8998a", primary: "#c89f72", primaryFg: "#1c1714", accent: "#3a3029", border: "#372e28", destructive: "#d9674f", cursor: "#c89f72", selection: "rgba(200,159,114,0.25)", ansi: "#241e1a #d9674f #9fb27a #d6a85c #7f9cc0 #b98aa8 #86ada2 #d9cfc2 #5e5047 #e98068 #b3c690 #e6bb72 #97b1d2 #cb9fbb #9cc0b5 #f6efe6" },
    { bg: "#faf6f0", fg: "#2b211b", card: "#f3ece2", muted: "#ebe2d5", mutedFg: "#6f6054", primary: "#7a4e2d", primaryFg: "#faf6f0", accent: "#e5d9c9", border: "#e0d5c6", destructive: "#b5412e", cursor: "#7a4e2d", selection: "rgba(122,78,45,0.2)", ansi: "#2b211b #b5412e #5f7a3a #9a6a1f #3f6390 #8a557a #4a7d70 #e0d5c6 #6f6054 #c8553f #718d4a #ad7d2c #5076a3 #9d688d #5b9082 #f3ece2" },
  ),
];

export const builtinTheme = (id: string): ThemeRecord | undefined => BUILTIN_THEMES.find((t) => t.id === id);
