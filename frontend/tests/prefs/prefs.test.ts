import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { initPrefs, prefs, resetPrefsStateForTests } from "../../src/prefs/state";
import {
  DEFAULTS,
  loadPrefs,
  migratedEndpointId,
  prefsFromEntries,
  resetPrefsStoreForTests,
  setLspActivation,
  setPref,
  type PrefKey,
} from "../../src/prefs/store";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";

const load = (stored: Record<string, unknown>) => prefsFromEntries(Object.entries(stored));

describe("read corrections", () => {
  test.each<[PrefKey, unknown, unknown]>([
    ["backgroundOpacity", "abc", 0.7],
    ["backgroundOpacity", 1.5, 1],
    ["backgroundBlur", 100.4, 64],
    ["backgroundBlur", null, 16],
    ["editorFontSize", 12.5, 13],
    ["terminalFontSize", 50, 50],
    ["terminalFontWeight", " bold ", "bold"],
    ["terminalFontWeight", "900", "normal"],
    ["terminalScrollback", 10, 200],
    ["editorAutoSaveDelay", Infinity, 1000],
    ["defaultModelId", "no-such-model", "gpt-5.4-mini"],
    ["defaultModelId", "claude-opus-4-8", "claude-opus-4-8"],
    ["editorTheme", "kanagawa", "kanagawa"],
    ["editorTheme", "neon", "auto"],
    ["favoriteModelIds", ["gpt-5.5", "gone", "grok-4.3"], ["gpt-5.5", "grok-4.3"]],
    ["openaiCompatibleContextLimit", 10, 10],
    ["zoomLevel", "big", "big"],
    // Hand-edited shortcuts: bindings without a key or with odd modifiers go, the rest stay; a list
    // left with nothing is the defaults again, an empty one still unassigns.
    [
      "shortcuts",
      JSON.parse(
        '{"tab.newPreview": [{"ctrl": true}], "tab.new": [{"key": "t", "ctrl": true, "shift": "yes"}, {"key": "y", "alt": true, "meta": false}], "tab.close": [], "pane.source": "Ctrl+G", "__proto__": [{"key": "x"}]}',
      ),
      { "tab.new": [{ key: "y", alt: true, meta: false }], "tab.close": [] },
    ],
    ["shortcuts", [{ key: "t" }], {}],
  ])("%s stored as %j loads as %j", (key, stored, expected) => {
    expect(load({ [key]: stored })[key]).toEqual(expected);
  });

  // A custom endpoint's model is known only from the endpoint list, read with the same load.
  test("favourite and recent models of custom endpoints stay while their endpoint exists", () => {
    const endpoint = { id: "ab12cd34", name: "Box", baseURL: "http://127.0.0.1:8080/v1", modelId: "m", contextLimit: 128000 };
    const lists = ["compat-ab12cd34", "gpt-5.5", "compat-gone0000", "gone"];
    const p = load({ customEndpoints: [endpoint], favoriteModelIds: lists, recentModelIds: lists });
    expect(p.favoriteModelIds).toEqual(["compat-ab12cd34", "gpt-5.5"]);
    expect(p.recentModelIds).toEqual(["compat-ab12cd34", "gpt-5.5"]);
    // The older single endpoint's model, under the id its migration gives it.
    const legacy = `compat-${migratedEndpointId("http://127.0.0.1:9/v1", "old")}`;
    const q = load({ openaiCompatibleBaseURL: "http://127.0.0.1:9/v1", openaiCompatibleModelId: "old", favoriteModelIds: [legacy, "compat-ab12cd34"] });
    expect(q.favoriteModelIds).toEqual([legacy]);
  });

  test("an empty store loads the defaults", () => {
    expect(load({})).toEqual(DEFAULTS);
  });

  test.each([
    [{ showHiddenDirectories: true }, true],
    [{ showHidden: false, showHiddenDirectories: true }, false],
    [{}, false],
  ])("showHidden from %j is %s", (stored, expected) => {
    expect(load(stored).showHidden).toBe(expected);
  });
});

describe("write corrections", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    resetPrefsStoreForTests();
  });

  test.each<[PrefKey, unknown, unknown]>([
    ["backgroundBlur", 3.5, 4],
    ["terminalFontSize", 50, 32],
    ["terminalFontSize", "x", 14],
    ["terminalLetterSpacing", -12, -10],
    ["openaiCompatibleContextLimit", 500, 1000],
    ["openaiCompatibleContextLimit", "lots", 128000],
    ["terminalShell", "  /bin/zsh ", "/bin/zsh"],
    ["groqSttModel", " whisper ", "whisper"],
    ["terminalFontWeight", "900", "normal"],
    ["customInstructions", "  kept  ", "  kept  "],
  ])("setting %s to %j stores %j", async (key, given, stored) => {
    expect(await setPref(key, given)).toEqual(stored);
    expect(shell.files.get("vorn-settings.json")?.get(key)).toEqual(stored);
  });

  test("a write sets, saves at once and then tells every window", async () => {
    await setPref("zoomLevel", 1.2);
    const steps = shell.bridge.calls.map((c) => c.command).filter((c) => c !== "plugin:store|load");
    expect(steps).toEqual(["plugin:store|set", "plugin:store|save", "plugin:event|emit"]);
    expect(shell.emitted).toEqual([{ event: "vorn://prefs-changed", payload: { key: "zoomLevel", value: 1.2 } }]);
  });

  test("a failed save rejects and nothing is announced", async () => {
    shell.bridge.on("plugin:store|save", () => {
      throw "disk full";
    });
    await expect(setPref("vimMode", true)).rejects.toBe("disk full");
    expect(shell.emitted).toEqual([]);
  });

  test("clearing a language server's activation removes its key", async () => {
    await setLspActivation("rust-analyzer", "enabled");
    await setLspActivation("pyright", "dismissed");
    await setLspActivation("rust-analyzer", null);
    expect(shell.files.get("vorn-settings.json")?.get("lspActivation")).toEqual({ pyright: "dismissed" });
  });
});

describe("the migrated custom endpoint", () => {
  const older = { openaiCompatibleBaseURL: " http://10.1.1.1/v1", openaiCompatibleModelId: "m1" };

  test("is built from the older keys with a stable id", () => {
    const first = load(older).customEndpoints;
    expect(first).toEqual([
      {
        id: migratedEndpointId(" http://10.1.1.1/v1", "m1"),
        name: "Custom endpoint",
        baseURL: " http://10.1.1.1/v1",
        modelId: "m1",
        contextLimit: 128000,
      },
    ]);
    // The API key lives under this id: it must survive the next start.
    expect(load(older).customEndpoints[0]?.id).toBe(first[0]?.id);
    expect(first[0]?.id).toMatch(/^[0-9a-f]{8}$/);
  });

  test.each([
    [{ openaiCompatibleBaseURL: "  ", openaiCompatibleModelId: "m1" }, 0],
    [{ ...older, customEndpoints: [] }, 1],
    [{ ...older, customEndpoints: [{ id: "x", name: "n", baseURL: "b", modelId: "m", contextLimit: 1 }] }, 1],
  ])("%j gives %i endpoints", (stored, n) => {
    expect(load(stored).customEndpoints).toHaveLength(n);
  });

  test("carries the older context limit", () => {
    expect(load({ ...older, openaiCompatibleContextLimit: 64000 }).customEndpoints[0]?.contextLimit).toBe(64000);
  });
});

describe("the shared state", () => {
  afterEach(() => resetPrefsStateForTests());

  test("hydrates once, then follows another window's writes from the event alone", async () => {
    const shell = installFakeShell({ "vorn-settings.json": { terminalFontSize: 18, backgroundKind: "image" } });
    resetPrefsStoreForTests();
    resetPrefsStateForTests();
    await Promise.all([initPrefs(), initPrefs()]);
    expect(shell.bridge.calls.filter((c) => c.command === "plugin:store|entries")).toHaveLength(1);
    expect(prefs()).toMatchObject({ hydrated: true, terminalFontSize: 18 });
    expect(localStorage.getItem("vorn-ui-bg-kind-shadow")).toBe("image");

    const { receiver } = await import("../../src/frame/bridge");
    receiver.e("vorn://prefs-changed", { key: "terminalFontSize", value: 20 });
    receiver.e("vorn://prefs-changed", { key: "noSuchKey", value: 1 });
    receiver.e("vorn://prefs-changed", { key: "backgroundKind", value: "none" });
    await flush();
    expect(prefs().terminalFontSize).toBe(20);
    expect("noSuchKey" in prefs()).toBe(false);
    expect(localStorage.getItem("vorn-ui-bg-kind-shadow")).toBe("none");
    // The file was not read again.
    expect(shell.bridge.calls.filter((c) => c.command === "plugin:store|entries")).toHaveLength(1);
  });

  test("a failed load is forgotten so the next init tries again", async () => {
    const shell = installFakeShell();
    resetPrefsStoreForTests();
    shell.bridge.on("plugin:store|entries", () => {
      throw "unreadable";
    });
    await expect(initPrefs()).rejects.toBe("unreadable");
    shell.bridge.on("plugin:store|entries", () => []);
    await initPrefs();
    expect(prefs().hydrated).toBe(true);
    expect(await loadPrefs()).toEqual(DEFAULTS);
  });
});
