import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { resetPrefsStateForTests } from "../../src/prefs/state";
import { PREFS_CHANGED, PREFS_FILE, resetPrefsStoreForTests } from "../../src/prefs/store";
import { receiver } from "../../src/frame/bridge";
import { importThemeFiles, removeTheme } from "../../src/themes/actions";
import { BUILTIN_THEMES } from "../../src/themes/builtins";
import { CUSTOM_THEMES_FILE, resetCustomStoreForTests } from "../../src/themes/customStore";
import { COLOR_KEYS, THEME_PROPERTIES, colorProperty, validateTheme } from "../../src/themes/model";
import { autoEditorTheme, resetThemeStateForTests, resolveEditorTheme, startThemeState, useThemeState } from "../../src/themes/state";
import { followCodeTokenColours, refreshAutoEditorTheme, setAutoEditorTheme } from "../../src/editor/theme";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";

const ansi = (n: number) => Array.from({ length: n }, (_, i) => `#0000${i.toString(16).padStart(2, "0")}`);
const custom = (over: Record<string, unknown> = {}) => ({
  id: "ocean",
  name: "Ocean",
  variants: { dark: { colors: { background: "#001122", primary: "#00aaff" }, terminal: { background: "#000011", ansi: ansi(16) } } },
  ...over,
});

describe("validation", () => {
  test.each<[string, unknown, string]>([
    ["not an object", [], "Theme must be a JSON object"],
    ["an id with capitals", custom({ id: "Ocean" }), "id must be a kebab-case string (a-z, 0-9, -)"],
    ["a one-letter id", custom({ id: "o" }), "id must be a kebab-case string (a-z, 0-9, -)"],
    ["an id starting with a dash", custom({ id: "-ocean" }), "id must be a kebab-case string (a-z, 0-9, -)"],
    ["a blank name", custom({ name: "  " }), "name must be a non-empty string"],
    ["variants a list", custom({ variants: [] }), "variants must be an object"],
    ["no variant", custom({ variants: {} }), "variants must contain at least one of: light, dark"],
    ["a variant not an object", custom({ variants: { light: 3 } }), "variants.light must be an object"],
    ["an unknown colour key", custom({ variants: { dark: { colors: { glow: "#fff" } } } }), "variants.dark.colors.glow is not a recognized color key"],
    ["an empty colour", custom({ variants: { dark: { colors: { primary: "" } } } }), "variants.dark.colors.primary must be a non-empty string"],
    ["a number as colour", custom({ variants: { dark: { colors: { primary: 3 } } } }), "variants.dark.colors.primary must be a non-empty string"],
    ["terminal not an object", custom({ variants: { dark: { terminal: "x" } } }), "variants.dark.terminal must be an object"],
    ["a cursor accent not text", custom({ variants: { dark: { terminal: { cursorAccent: 1 } } } }), "variants.dark.terminal.cursorAccent must be a string"],
    ["15 ansi colours", custom({ variants: { dark: { terminal: { ansi: ansi(15) } } } }), "variants.dark.terminal.ansi must be an array of 16 strings"],
    ["an ansi entry not text", custom({ variants: { dark: { terminal: { ansi: [...ansi(15), null] } } } }), "variants.dark.terminal.ansi[15] must be a string"],
    ["light checked before dark", custom({ variants: { dark: 1, light: 2 } }), "variants.light must be an object"],
  ])("%s", (_, raw, error) => {
    expect(validateTheme(raw)).toEqual({ ok: false, error });
  });

  test("the result keeps only the theme's fields, the name trimmed", () => {
    const r = validateTheme({
      ...custom({ name: " Ocean ", author: "me", description: 7, extra: true }),
      editorTheme: { dark: "nord", light: 5 },
      variants: { dark: { colors: { primary: "#0af" }, shine: 1, terminal: { cursor: "#fff", glow: 1 } } },
    });
    expect(r).toEqual({
      ok: true,
      theme: { id: "ocean", name: "Ocean", author: "me", editorTheme: { dark: "nord" }, variants: { dark: { colors: { primary: "#0af" }, terminal: { cursor: "#fff" } } } },
    });
    const dropped = validateTheme(custom({ editorTheme: { dark: 1 } }));
    expect(dropped.ok && dropped.theme).not.toHaveProperty("editorTheme");
  });

  test("every built-in variant sets every interface key but radius, and 16 terminal colours", () => {
    for (const t of BUILTIN_THEMES.slice(1)) {
      expect(validateTheme(t)).toMatchObject({ ok: true });
      for (const v of Object.values(t.variants)) {
        for (const k of COLOR_KEYS) if (k !== "radius") expect(v.colors?.[k], `${t.id} ${k}`).toBeTruthy();
        expect(v.terminal?.ansi).toHaveLength(16);
      }
    }
  });

  test("colour keys become dashed properties", () => {
    expect(colorProperty("cardForeground")).toBe("--card-foreground");
    expect(colorProperty("sidebarPrimaryForeground")).toBe("--sidebar-primary-foreground");
    expect(colorProperty("radius")).toBe("--radius");
  });
});

describe("editor theme resolution", () => {
  const mine = { id: "nord", name: "Mine", editorTheme: { dark: "aura" }, variants: { dark: {} } };
  test.each<[string, string, unknown[], "light" | "dark", string]>([
    ["auto", "nord", [], "light", "xcode-light"],
    ["auto", "nord", [], "dark", "nord"],
    ["auto", "dracula", [], "light", "dracula"],
    ["auto", "no-such-theme", [], "dark", "atomone"],
    ["auto", "nord", [mine], "light", "aura"],
    ["auto", "bad", [{ ...mine, id: "bad", editorTheme: { dark: "neon" } }], "light", "github-light"],
    ["kanagawa", "nord", [], "light", "kanagawa"],
  ])("%s with %s (%j) in %s mode is %s", (pref, id, list, mode, expected) => {
    expect(resolveEditorTheme(pref, id, list as never, mode)).toBe(expected);
  });
});

describe("applying to the window", () => {
  let shell: FakeShell;
  const root = document.documentElement;
  const prop = (p: string) => root.style.getPropertyValue(p);
  const changePref = async (key: string, value: unknown) => {
    receiver.e(PREFS_CHANGED, { key, value });
    await flush();
  };

  beforeEach(async () => {
    localStorage.clear();
    resetPrefsStoreForTests();
    resetPrefsStateForTests();
    resetCustomStoreForTests();
    resetThemeStateForTests();
    shell = installFakeShell({ [PREFS_FILE]: { theme: "dark", themeId: "vorn-default" }, [CUSTOM_THEMES_FILE]: { themes: [custom(), custom({ id: "nord", name: "My Nord" })] } });
    await startThemeState();
  });
  afterEach(() => {
    resetThemeStateForTests();
    for (const p of THEME_PROPERTIES) root.style.removeProperty(p);
  });

  test("a theme change from another window recolours this one and updates the first-paint copies", async () => {
    expect(root.classList.contains("dark")).toBe(true);
    expect(prop("--background")).toBe("");
    await changePref("themeId", "ocean");
    expect(prop("--background")).toBe("#001122");
    expect(prop("--terminal-background")).toBe("#000011");
    expect(prop("--terminal-ansi-bright-white")).toBe("#00000f");
    expect(localStorage.getItem("vorn-ui-theme-id-shadow")).toBe("ocean");
    await changePref("themeId", "vorn-default");
    expect(THEME_PROPERTIES.filter((p) => prop(p) !== "")).toEqual([]);
  });

  // The page's own colours follow the class: a light frame under a dark palette left the settings
  // window white with white headings.
  test("a theme without the mode's variant shows its dark one, and the window is dark with it; custom ids shadow built-ins", async () => {
    await changePref("theme", "light");
    expect(root.classList.contains("light")).toBe(true);
    await changePref("themeId", "dracula");
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.classList.contains("light")).toBe(false);
    expect(prop("--background")).toBe("#282a36");
    await changePref("themeId", "solarized");
    expect(root.classList.contains("light")).toBe(true);
    await changePref("themeId", "nord");
    expect(prop("--primary")).toBe("#00aaff");
    expect(localStorage.getItem("vorn-ui-theme-shadow")).toBe("light");
  });

  test("properties of the previous theme do not linger", async () => {
    await changePref("themeId", "dracula");
    expect(prop("--sidebar-ring")).not.toBe("");
    await changePref("themeId", "ocean");
    expect(prop("--sidebar-ring")).toBe("");
  });

  test("a preview shows without storing and ends with null", async () => {
    useThemeState.setState({ previewId: "dracula" });
    expect(prop("--background")).toBe("#282a36");
    expect(shell.files.get(PREFS_FILE)?.get("themeId")).toBe("vorn-default");
    useThemeState.setState({ previewId: null });
    expect(prop("--background")).toBe("");
  });

  test("import refuses a bad file with its name and stops; a good one becomes active", async () => {
    const bad = new File([JSON.stringify(custom({ id: "bad-one", variants: { dark: { terminal: { ansi: ansi(15) } } } }))], "bad.vorn-theme");
    const good = new File([JSON.stringify(custom({ id: "good-one" }))], "good.vorn-theme");
    expect(await importThemeFiles([bad, good])).toBe("bad.vorn-theme: variants.dark.terminal.ansi must be an array of 16 strings");
    expect(await importThemeFiles([new File(["{"], "x.json")])).toMatch(/^x\.json: /);
    expect(await importThemeFiles([good])).toBeNull();
    await flush();
    expect(useThemeState.getState().themeId).toBe("good-one");
    expect(useThemeState.getState().customThemes.map((t) => t.id)).toEqual(["ocean", "nord", "good-one"]);
  });

  test("removing the active custom theme switches to the default first, then drops entry and file", async () => {
    await changePref("themeId", "ocean");
    await removeTheme("ocean");
    await flush();
    const order = shell.bridge.calls.map((c) => c.command).filter((c) => ["plugin:store|set", "fs_delete"].includes(c));
    expect(order).toEqual(["plugin:store|set", "plugin:store|set", "fs_delete"]);
    expect(shell.files.get(PREFS_FILE)?.get("themeId")).toBe("vorn-default");
    expect((shell.files.get(CUSTOM_THEMES_FILE)?.get("themes") as { id: string }[]).map((t) => t.id)).toEqual(["nord"]);
    expect(prop("--background")).toBe("");
  });

  test("code blocks outside the editor take the editor palette and follow theme and preference changes", async () => {
    // Wired as the main window wires it.
    setAutoEditorTheme(autoEditorTheme);
    const offs = [useThemeState.subscribe(refreshAutoEditorTheme), followCodeTokenColours(root)];
    try {
      for (const [key, value, keyword] of [
        ["themeId", "dracula", "#ff79c6"],
        ["themeId", "tokyo-night", "#bb9af7"],
        ["editorTheme", "github-light", "#cf222e"],
        ["editorTheme", "auto", "#bb9af7"],
      ] as const) {
        await changePref(key, value);
        expect(prop("--tok-keyword"), `${key}=${value}`).toBe(keyword);
      }
    } finally {
      offs.forEach((off) => off());
      setAutoEditorTheme(null);
      root.removeAttribute("style");
    }
  });
});

describe("taking in an edited theme file", () => {
  test("a valid file updates the store; an invalid one is logged and leaves it", async () => {
    resetCustomStoreForTests();
    const shell = installFakeShell({ [CUSTOM_THEMES_FILE]: { themes: [custom()] } });
    let content = JSON.stringify(custom({ name: "Deep Ocean" }));
    shell.bridge.on("fs_read_file", () => ({ kind: "text", content, size: content.length, mtime: 1 }));
    const { ingestThemeFile } = await import("../../src/themes/edit");
    await ingestThemeFile("/cfg/themes/ocean.vorn-theme");
    const stored = () => shell.files.get(CUSTOM_THEMES_FILE)?.get("themes") as { name: string }[];
    expect(stored().map((t) => t.name)).toEqual(["Deep Ocean"]);
    content = JSON.stringify(custom({ variants: { dark: { colors: { glow: "#fff" } } } }));
    const warned: unknown[][] = [];
    const warn = console.warn;
    console.warn = (...a: unknown[]) => void warned.push(a);
    try {
      await ingestThemeFile("/cfg/themes/ocean.vorn-theme");
    } finally {
      console.warn = warn;
    }
    expect(warned).toEqual([["[vorn] theme not applied:", "variants.dark.colors.glow is not a recognized color key"]]);
    expect(stored().map((t) => t.name)).toEqual(["Deep Ocean"]);
  });
});
