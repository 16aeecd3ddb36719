// The preferences the terminal view reads. The window's preference state pushes its values here
// (on load and on every change), so every renderer follows a change at once.
import { DEFAULTS, type PrefKey, type Prefs } from "../prefs/store";

const TERMINAL_KEYS = [
  "terminalWebglEnabled",
  "terminalCursorBlink",
  "terminalFontFamily",
  "terminalFontWeight",
  "terminalShell",
  "terminalLetterSpacing",
  "terminalFontSize",
  "terminalScrollback",
  "zoomLevel",
  "backgroundKind",
] as const satisfies readonly PrefKey[];

export type TerminalPrefs = Pick<Prefs, (typeof TERMINAL_KEYS)[number]>;

export const defaultTerminalPrefs: TerminalPrefs = Object.fromEntries(
  TERMINAL_KEYS.map((k) => [k, DEFAULTS[k]]),
) as TerminalPrefs;

let current: TerminalPrefs = { ...defaultTerminalPrefs };
const listeners = new Set<(changed: (keyof TerminalPrefs)[]) => void>();

export function terminalPrefs(): Readonly<TerminalPrefs> {
  return current;
}

// Takes any preference record; keys that are not the terminal's are ignored.
export function setTerminalPrefs(patch: object): void {
  const changed: (keyof TerminalPrefs)[] = [];
  const next = { ...current } as Record<string, unknown>;
  for (const key of Object.keys(defaultTerminalPrefs) as (keyof TerminalPrefs)[]) {
    if (!(key in patch)) continue;
    const v = (patch as Record<string, unknown>)[key];
    if (v === undefined || typeof v !== typeof defaultTerminalPrefs[key] || v === current[key]) continue;
    next[key] = v;
    changed.push(key);
  }
  if (changed.length === 0) return;
  current = next as unknown as TerminalPrefs;
  for (const fn of [...listeners]) fn(changed);
}

export function subscribeTerminalPrefs(fn: (changed: (keyof TerminalPrefs)[]) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Font size in pixels for the renderer: the preference times the zoom, rounded, at least 4.
export function effectiveFontSize(p: TerminalPrefs = current): number {
  return Math.max(4, Math.round(p.terminalFontSize * p.zoomLevel));
}
