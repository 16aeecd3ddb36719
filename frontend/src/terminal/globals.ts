// Window-wide listeners, installed once when the first pane mounts: preferences reach every renderer, the theme
// follows the root element, and the cursor blinks only in a focused, visible window.
import { listenAgentSignals, setAgentExitHandler } from "./agent";
import { leafOfSession, leaves } from "./leaves";
import { effectiveFontSize, subscribeTerminalPrefs, terminalPrefs } from "./prefs";
import { rendererOptions } from "./renderer";
import { rendererPool, scheduleReleaseTest, xterm } from "./slots";
import { readTerminalTheme, terminalFontFamily } from "./theme";

let windowFocused = typeof document !== "undefined" ? document.hasFocus() : true;

export function applyCursorBlink(): void {
  const on = terminalPrefs().terminalCursorBlink && windowFocused && document.visibilityState === "visible";
  for (const slot of rendererPool().slots) {
    const leaf = slot.currentLeafId === null ? undefined : leaves.get(slot.currentLeafId);
    const want = on && !!leaf?.focusedNow;
    if (slot.renderer.term.options.cursorBlink !== want) slot.renderer.term.options.cursorBlink = want;
  }
}

export function applyThemeToAll(): void {
  const theme = readTerminalTheme();
  for (const slot of rendererPool().slots) xterm(slot).term.options.theme = theme;
}

function refitAll(): void {
  const pool = rendererPool();
  for (const slot of pool.slots) {
    const leaf = slot.currentLeafId === null ? undefined : leaves.get(slot.currentLeafId);
    if (leaf?.container && !slot.parked) {
      slot.lastW = -1;
      pool.fit(slot, leaf.container, true);
    }
  }
}

let globalsInstalled = false;

export function installGlobalListeners(): void {
  if (globalsInstalled || typeof window === "undefined") return;
  globalsInstalled = true;
  listenAgentSignals();
  setAgentExitHandler((sessionId) => {
    const leafId = leafOfSession(sessionId);
    const leaf = leafId === null ? undefined : leaves.get(leafId);
    if (leaf) scheduleReleaseTest(leaf);
  });
  subscribeTerminalPrefs((changed) => {
    const p = terminalPrefs();
    const pool = rendererPool();
    const opts = rendererOptions();
    let refit = false;
    for (const slot of pool.slots) {
      const o = xterm(slot).term.options;
      for (const key of changed) {
        if (key === "terminalFontSize" || key === "zoomLevel") {
          o.fontSize = effectiveFontSize(p);
          refit = true;
        } else if (key === "terminalFontFamily") {
          o.fontFamily = terminalFontFamily(p.terminalFontFamily);
          refit = true;
        } else if (key === "terminalLetterSpacing") {
          o.letterSpacing = p.terminalLetterSpacing;
          refit = true;
        } else if (key === "terminalFontWeight") o.fontWeight = p.terminalFontWeight;
        else if (key === "terminalScrollback") o.scrollback = p.terminalScrollback;
        else if (key === "backgroundKind") o.minimumContrastRatio = opts.minimumContrastRatio;
      }
    }
    if (changed.includes("terminalWebglEnabled")) pool.setWebglEnabled(p.terminalWebglEnabled);
    if (changed.includes("terminalCursorBlink")) applyCursorBlink();
    if (refit) refitAll();
  });
  window.addEventListener("focus", () => {
    windowFocused = true;
    applyCursorBlink();
  });
  window.addEventListener("blur", () => {
    windowFocused = false;
    applyCursorBlink();
  });
  document.addEventListener("visibilitychange", applyCursorBlink);
  // Theme changes land on the root element; renderers follow one frame later.
  let raf: number | null = null;
  new MutationObserver(() => {
    if (raf !== null) return;
    raf = requestAnimationFrame(() => {
      raf = null;
      applyThemeToAll();
    });
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style", "data-theme"] });
}
