// Terminal colours from the theme's CSS custom properties, and the terminal font stack.
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/700.css";
import type { ISearchDecorationOptions } from "@xterm/addon-search";
import type { ITheme } from "@xterm/xterm";

const ANSI = [
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
] as const;

// xterm's theme keys in the order of the sixteen colours.
const ANSI_KEYS = [...ANSI, ...ANSI.map((c) => `bright${c[0]!.toUpperCase()}${c.slice(1)}`)] as (keyof ITheme)[];

let probe: HTMLElement | null = null;

// Resolves any CSS colour text (variables, names, color-mix) to the computed rgb form.
function resolveColour(value: string): string | undefined {
  const v = value.trim();
  if (v === "") return undefined;
  if (!probe) {
    probe = document.createElement("div");
    probe.setAttribute("aria-hidden", "true");
    probe.style.cssText = "position:fixed;left:-9999px;top:-9999px;width:0;height:0;visibility:hidden";
    document.body.appendChild(probe);
  }
  probe.style.color = "";
  probe.style.color = v;
  if (probe.style.color === "") return undefined;
  return getComputedStyle(probe).color || v;
}

export function readTerminalTheme(): ITheme {
  const root = getComputedStyle(document.documentElement);
  const prop = (name: string) => resolveColour(root.getPropertyValue(name));
  const theme: ITheme = {
    background: prop("--terminal-background"),
    foreground: prop("--terminal-foreground"),
    cursor: prop("--terminal-cursor"),
    cursorAccent: prop("--terminal-cursor-accent"),
    selectionBackground: prop("--terminal-selection"),
    // The ruler beside the scroll bar; left unset it is drawn in the foreground, a bright line.
    overviewRulerBorder: prop("--border"),
  };
  const names = [...ANSI.map((c) => `--terminal-ansi-${c}`), ...ANSI.map((c) => `--terminal-ansi-bright-${c}`)];
  names.forEach((name, i) => {
    const c = prop(name);
    if (c) (theme as Record<string, string>)[ANSI_KEYS[i] as string] = c;
  });
  for (const k of Object.keys(theme) as (keyof ITheme)[]) if (theme[k] === undefined) delete theme[k];
  return theme;
}

// "#rrggbb" of a computed "rgb(...)" or "rgba(...)" colour; null for anything else.
function hexOf(rgb: string | undefined): string | null {
  const m = rgb?.match(/^rgba?\((\d+),\s*(\d+),\s*(\d+)/);
  if (!m) return null;
  return "#" + m.slice(1, 4).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
}

// The share `amount` of colour a over colour b, both "#rrggbb".
export function mixHex(a: string, b: string, amount: number): string {
  const ch = (h: string, i: number) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  return "#" + [0, 1, 2].map((i) => Math.round(ch(a, i) * amount + ch(b, i) * (1 - amount)).toString(16).padStart(2, "0")).join("");
}

// Search matches as tints of the theme's yellow over its background, so the text on them keeps the
// contrast it has on the background, light or dark; the current match is the stronger tint.
export function searchDecorations(theme: ITheme = readTerminalTheme()): ISearchDecorationOptions {
  const yellow = hexOf(theme.yellow) ?? "#d7a100";
  const bright = hexOf(theme.brightYellow) ?? yellow;
  const bg = hexOf(theme.background) ?? "#000000";
  return {
    matchBackground: mixHex(yellow, bg, 0.25),
    activeMatchBackground: mixHex(yellow, bg, 0.45),
    matchOverviewRuler: yellow,
    activeMatchColorOverviewRuler: bright,
  };
}

// ---- fonts

export const FALLBACK_STACK = '"JetBrains Mono", SFMono-Regular, Menlo, monospace';
const DETECT = [
  "JetBrainsMono Nerd Font",
  "JetBrainsMono Nerd Font Mono",
  "JetBrainsMonoNL Nerd Font",
  "FiraCode Nerd Font",
  "FiraCode Nerd Font Mono",
  "MesloLGS NF",
  "MesloLGM Nerd Font",
  "Hack Nerd Font",
  "Hack Nerd Font Mono",
  "CaskaydiaCove Nerd Font",
  "CaskaydiaMono Nerd Font",
  "Iosevka Nerd Font",
  "Iosevka Term Nerd Font",
  "SauceCodePro Nerd Font",
  "Hasklug Nerd Font",
];

let defaultFamily: string | null = null;

// A font counts as installed when text set in it measures unlike both generic fallbacks.
function installed(name: string): boolean {
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx) throw new Error("no canvas");
  const sample = "mmmmmmmmmmlli10WQ@";
  const width = (font: string) => {
    ctx.font = font;
    return ctx.measureText(sample).width;
  };
  return ["monospace", "serif"].every((g) => width(`12px "${name}", ${g}`) !== width(`12px ${g}`));
}

export function defaultTerminalFamily(): string {
  if (defaultFamily !== null) return defaultFamily;
  let found: string | undefined;
  try {
    found = DETECT.find(installed);
  } catch {
    found = undefined;
  }
  defaultFamily = found ? `"${found}", ${FALLBACK_STACK}` : FALLBACK_STACK;
  return defaultFamily;
}

export function terminalFontFamily(pref: string): string {
  const t = pref.trim();
  if (t === "") return defaultTerminalFamily();
  if (t.includes(",")) return `${t}, ${FALLBACK_STACK}`;
  return `"${t.replace(/["']/g, "")}", ${FALLBACK_STACK}`;
}

let fontsLoading: Promise<void> | null = null;

// JetBrains Mono at 400 and 700, once per page; failures are ignored.
export function loadTerminalFonts(): Promise<void> {
  fontsLoading ??= (async () => {
    try {
      await Promise.all([
        document.fonts.load('400 14px "JetBrains Mono"'),
        document.fonts.load('700 14px "JetBrains Mono"'),
      ]);
    } catch {
      // the fallback stack serves
    }
  })();
  return fontsLoading;
}
