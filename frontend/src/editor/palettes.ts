// The editor's colour palettes, one per editor theme id, and the CodeMirror theme and highlight
// style made from a palette.
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

export interface Palette {
  mode: "dark" | "light";
  bg: string;
  fg: string;
  caret: string;
  selection: string;
  lineHighlight: string;
  gutterFg: string;
  comment: string;
  keyword: string;
  boldKeyword?: boolean;
  string: string;
  number: string;
  constant?: string;
  func: string;
  variable: string;
  property: string;
  type: string;
  operator: string;
  tag: string;
  tagBracket?: string;
  attr: string;
  attrValue?: string;
  heading: string;
  link: string;
  invalid: string;
}

type Row = [
  mode: "dark" | "light",
  bg: string,
  fg: string,
  caret: string,
  selection: string,
  lineHighlight: string,
  gutterFg: string,
  comment: string,
  keyword: string,
  string: string,
  number: string,
  constant: string,
  func: string,
  variable: string,
  property: string,
  type: string,
  operator: string,
  tag: string,
  attr: string,
  heading: string,
  link: string,
  invalid: string,
];

const row = (r: Row, extra: Partial<Palette> = {}): Palette => {
  const [mode, bg, fg, caret, selection, lineHighlight, gutterFg, comment, keyword, string, number, constant, func, variable, property, type, operator, tag, attr, heading, link, invalid] = r;
  return { mode, bg, fg, caret, selection, lineHighlight, gutterFg, comment, keyword, string, number, constant, func, variable, property, type, operator, tag, attr, heading, link, invalid, ...extra };
};

export const PALETTES: Record<string, Palette> = {
  kanagawa: row(
    ["dark", "#1f1f28", "#dcd7ba", "#c8c093", "#223249", "#2a2a37", "#54546d", "#727169", "#957fb8", "#98bb6c", "#d27e99", "#ffa066", "#7e9cd8", "#dcd7ba", "#e6c384", "#7aa89f", "#c0a36e", "#7aa89f", "#957fb8", "#7e9cd8", "#7fb4ca", "#e82424"],
    { boldKeyword: true, tagBracket: "#9cabca", attrValue: "#98bb6c" },
  ),
  "kanagawa-lotus": row(["light", "#f2ecbc", "#545464", "#43436c", "#c9cbd1", "#e7dba0", "#8a8980", "#8a8980", "#624c83", "#6f894e", "#b35b79", "#cc6d00", "#4d699b", "#545464", "#77713f", "#597b75", "#836f4a", "#597b75", "#624c83", "#4d699b", "#5d57a3", "#e82424"], { boldKeyword: true }),
  "kanagawa-dragon": row(["dark", "#181616", "#c5c9c5", "#c8c093", "#2d4f67", "#282727", "#625e5a", "#737c73", "#8992a7", "#8a9a7b", "#a292a3", "#b6927b", "#8ba4b0", "#c5c9c5", "#c4b28a", "#8ea4a2", "#9e9b93", "#8ea4a2", "#8992a7", "#8ba4b0", "#7fb4ca", "#e46876"]),
  "tokyo-night": row(["dark", "#1a1b26", "#c0caf5", "#c0caf5", "#283457", "#1f2335", "#3b4261", "#565f89", "#bb9af7", "#9ece6a", "#ff9e64", "#ff9e64", "#7aa2f7", "#c0caf5", "#73daca", "#2ac3de", "#89ddff", "#f7768e", "#bb9af7", "#7aa2f7", "#73daca", "#db4b4b"]),
  "catppuccin-mocha": row(["dark", "#1e1e2e", "#cdd6f4", "#f5e0dc", "#45475a", "#2a2b3c", "#6c7086", "#6c7086", "#cba6f7", "#a6e3a1", "#fab387", "#fab387", "#89b4fa", "#cdd6f4", "#89dceb", "#f9e2af", "#94e2d5", "#89b4fa", "#f9e2af", "#f38ba8", "#f5e0dc", "#f38ba8"]),
  "catppuccin-latte": row(["light", "#eff1f5", "#4c4f69", "#dc8a78", "#ccd0da", "#e6e9ef", "#8c8fa1", "#9ca0b0", "#8839ef", "#40a02b", "#fe640b", "#fe640b", "#1e66f5", "#4c4f69", "#04a5e5", "#df8e1d", "#179299", "#1e66f5", "#df8e1d", "#d20f39", "#dc8a78", "#d20f39"]),
  "rose-pine": row(["dark", "#191724", "#e0def4", "#524f67", "#403d52", "#21202e", "#6e6a86", "#6e6a86", "#31748f", "#f6c177", "#ebbcba", "#ebbcba", "#ebbcba", "#e0def4", "#9ccfd8", "#9ccfd8", "#908caa", "#9ccfd8", "#c4a7e7", "#c4a7e7", "#ebbcba", "#eb6f92"]),
  "rose-pine-dawn": row(["light", "#faf4ed", "#575279", "#9893a5", "#dfdad9", "#f4ede8", "#9893a5", "#9893a5", "#286983", "#ea9d34", "#d7827e", "#d7827e", "#d7827e", "#575279", "#56949f", "#56949f", "#797593", "#56949f", "#907aa9", "#907aa9", "#d7827e", "#b4637a"]),
  everforest: row(["dark", "#2d353b", "#d3c6aa", "#d3c6aa", "#475258", "#343f44", "#7a8478", "#859289", "#e67e80", "#a7c080", "#d699b6", "#d699b6", "#a7c080", "#d3c6aa", "#83c092", "#dbbc7f", "#e69875", "#e67e80", "#dbbc7f", "#e69875", "#7fbbb3", "#e67e80"]),
  "everforest-light": row(["light", "#fdf6e3", "#5c6a72", "#5c6a72", "#e6e2cc", "#f4f0d9", "#a6b0a0", "#939f91", "#f85552", "#8da101", "#df69ba", "#df69ba", "#8da101", "#5c6a72", "#35a77c", "#dfa000", "#f57d26", "#f85552", "#dfa000", "#f57d26", "#3a94c5", "#f85552"]),
  dracula: row(["dark", "#282a36", "#f8f8f2", "#f8f8f0", "#44475a", "#2e303e", "#6272a4", "#6272a4", "#ff79c6", "#f1fa8c", "#bd93f9", "#bd93f9", "#50fa7b", "#f8f8f2", "#66d9ef", "#8be9fd", "#ff79c6", "#ff79c6", "#50fa7b", "#bd93f9", "#8be9fd", "#ff5555"]),
  "solarized-dark": row(["dark", "#002b36", "#839496", "#93a1a1", "#073642", "#06323d", "#586e75", "#586e75", "#859900", "#2aa198", "#d33682", "#cb4b16", "#268bd2", "#839496", "#b58900", "#b58900", "#93a1a1", "#268bd2", "#b58900", "#cb4b16", "#6c71c4", "#dc322f"]),
  "solarized-light": row(["light", "#fdf6e3", "#657b83", "#586e75", "#eee8d5", "#f5efdc", "#93a1a1", "#93a1a1", "#859900", "#2aa198", "#d33682", "#cb4b16", "#268bd2", "#657b83", "#b58900", "#b58900", "#586e75", "#268bd2", "#b58900", "#cb4b16", "#6c71c4", "#dc322f"]),
  nord: row(["dark", "#2e3440", "#d8dee9", "#d8dee9", "#434c5e", "#3b4252", "#4c566a", "#616e88", "#81a1c1", "#a3be8c", "#b48ead", "#b48ead", "#88c0d0", "#d8dee9", "#8fbcbb", "#8fbcbb", "#81a1c1", "#81a1c1", "#8fbcbb", "#88c0d0", "#88c0d0", "#bf616a"]),
  "gruvbox-dark": row(["dark", "#282828", "#ebdbb2", "#ebdbb2", "#504945", "#32302f", "#7c6f64", "#928374", "#fb4934", "#b8bb26", "#d3869b", "#d3869b", "#b8bb26", "#83a598", "#83a598", "#fabd2f", "#8ec07c", "#8ec07c", "#fabd2f", "#fabd2f", "#83a598", "#fb4934"]),
  atomone: row(["dark", "#272c35", "#9d9b97", "#797977", "#3d4c64", "#2e3440", "#465063", "#5c6370", "#c678dd", "#98c379", "#d19a66", "#d19a66", "#61afef", "#e06c75", "#e5c07b", "#e5c07b", "#56b6c2", "#e06c75", "#d19a66", "#e06c75", "#61afef", "#f44747"]),
  aura: row(["dark", "#21202e", "#edecee", "#a277ff", "#3d375e", "#29263c", "#6d6d6d", "#6d6d6d", "#a277ff", "#61ffca", "#61ffca", "#61ffca", "#ffca85", "#edecee", "#82e2ff", "#82e2ff", "#a277ff", "#a277ff", "#ffca85", "#ffca85", "#f694ff", "#ff6767"]),
  copilot: row(["dark", "#0d1017", "#aebecc", "#c1d7ff", "#1a2a44", "#141a26", "#4f5b6b", "#5a6b80", "#ff7da8", "#9fe0a0", "#ffb86b", "#ffb86b", "#7fb6ff", "#aebecc", "#8fd3ff", "#d6b4ff", "#95a3b5", "#7fb6ff", "#ffb86b", "#c1d7ff", "#8fd3ff", "#ff5d6c"]),
  "github-dark": row(["dark", "#0d1117", "#c9d1d9", "#c9d1d9", "#264f78", "#161b22", "#6e7681", "#8b949e", "#ff7b72", "#a5d6ff", "#79c0ff", "#79c0ff", "#d2a8ff", "#ffa657", "#79c0ff", "#ffa657", "#ff7b72", "#7ee787", "#79c0ff", "#1f6feb", "#a5d6ff", "#f85149"]),
  "github-light": row(["light", "#ffffff", "#24292f", "#24292f", "#bbdfff", "#f6f8fa", "#8c959f", "#6e7781", "#cf222e", "#0a3069", "#0550ae", "#0550ae", "#8250df", "#953800", "#0550ae", "#953800", "#cf222e", "#116329", "#0550ae", "#0550ae", "#0a3069", "#cf222e"]),
  "xcode-dark": row(["dark", "#292a30", "#dfdfe0", "#dfdfe0", "#414453", "#2f3239", "#747478", "#7f8c98", "#ff7ab2", "#ff8170", "#d9c97c", "#d9c97c", "#67b7a4", "#dfdfe0", "#4eb0cc", "#6bdfff", "#dfdfe0", "#ff7ab2", "#b281eb", "#ffa14f", "#6699ff", "#ff4f4f"], { boldKeyword: true }),
  "xcode-light": row(["light", "#ffffff", "#262626", "#262626", "#b4d8fd", "#ecf5ff", "#a6a6a6", "#707f8c", "#ad3da4", "#d12f1b", "#272ad8", "#272ad8", "#4b21b0", "#262626", "#3e8087", "#0b4f79", "#262626", "#ad3da4", "#804fb8", "#643820", "#0e0eff", "#d12f1b"], { boldKeyword: true }),
};

export const FALLBACK_THEME = "atomone";
export const paletteFor = (id: string): Palette => PALETTES[id] ?? (PALETTES[FALLBACK_THEME] as Palette);

// The CodeMirror theme and highlight style of a palette.
// One extension per palette: a theme made anew for each view adds its rules to the page again,
// and every new rule restyles the whole document.
const extensions = new WeakMap<Palette, Extension>();

export function paletteExtension(p: Palette): Extension {
  let ext = extensions.get(p);
  if (!ext) extensions.set(p, (ext = buildPaletteExtension(p)));
  return ext;
}

function buildPaletteExtension(p: Palette): Extension {
  const dark = p.mode === "dark";
  const theme = EditorView.theme(
    {
      "&": { color: p.fg, backgroundColor: p.bg },
      ".cm-content": { caretColor: p.caret },
      ".cm-cursor, .cm-dropCursor": { borderLeftColor: p.caret },
      "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
        backgroundColor: p.selection,
      },
      ".cm-selectionMatch": { backgroundColor: p.selection },
      ".cm-activeLine": { backgroundColor: p.lineHighlight },
      ".cm-activeLineGutter": { backgroundColor: p.lineHighlight },
      ".cm-gutters": { backgroundColor: p.bg, color: p.gutterFg, border: "none" },
      ".cm-panels": { backgroundColor: p.lineHighlight, color: p.fg },
      // Page content inside a tooltip (a hover's markdown and code blocks) takes the editor's colours,
      // not the window theme's, which may be light over this dark background or the other way round.
      ".cm-tooltip": {
        backgroundColor: p.lineHighlight,
        color: p.fg,
        border: `1px solid ${p.gutterFg}`,
        "--foreground": p.fg,
        "--surface-2": p.bg,
        "--surface-3": p.selection,
        "--border": p.selection,
        "--border-strong": p.gutterFg,
        "--primary": p.link,
      },
    },
    { dark },
  );
  const style = HighlightStyle.define([
    { tag: [t.comment, t.meta, t.processingInstruction], color: p.comment, fontStyle: "italic" },
    {
      tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.self],
      color: p.keyword,
      ...(p.boldKeyword ? { fontWeight: "bold" } : {}),
    },
    { tag: [t.string, t.special(t.string), t.regexp, t.character], color: p.string },
    { tag: t.number, color: p.number },
    { tag: [t.bool, t.null, t.atom, t.constant(t.name), t.standard(t.name)], color: p.constant ?? p.number },
    { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName, t.macroName], color: p.func },
    { tag: [t.variableName, t.definition(t.variableName)], color: p.variable },
    { tag: t.propertyName, color: p.property },
    { tag: [t.typeName, t.className, t.namespace, t.changed, t.annotation], color: p.type },
    { tag: [t.operator, t.punctuation, t.separator, t.bracket, t.derefOperator], color: p.operator },
    { tag: t.tagName, color: p.tag },
    { tag: t.angleBracket, color: p.tagBracket ?? p.tag },
    { tag: t.attributeName, color: p.attr },
    { tag: t.attributeValue, color: p.attrValue ?? p.attr },
    { tag: t.heading, color: p.heading, fontWeight: "bold" },
    { tag: [t.link, t.url], color: p.link, textDecoration: "underline" },
    { tag: t.invalid, color: p.invalid },
    { tag: t.emphasis, fontStyle: "italic" },
    { tag: t.strong, fontWeight: "bold" },
  ]);
  return [theme, syntaxHighlighting(style)];
}

// The token colours of code highlighted outside the editor (rendered markdown, chat answers) as
// style properties, so those code blocks take the editor's palette too.
export function codeTokenProperties(p: Palette): Record<string, string> {
  return {
    "--tok-comment": p.comment,
    "--tok-keyword": p.keyword,
    "--tok-string": p.string,
    "--tok-number": p.number,
    "--tok-atom": p.constant ?? p.number,
    "--tok-variable": p.variable,
    "--tok-property": p.property,
    "--tok-type": p.type,
    "--tok-tag": p.tag,
    "--tok-attribute": p.attr,
    "--tok-operator": p.operator,
    "--tok-heading": p.heading,
    "--tok-link": p.link,
  };
}
