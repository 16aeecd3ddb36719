// The Editor page: the auto-save delay box, the preset language servers, and custom ones from the
// dialog to the stored record, their detection and removal.
import { describe, expect, test } from "vitest";

import { customServerRecord, type ServerForm } from "../../src/settings/editor";
import { overrideLanguages } from "../../src/settings/formatting";
import { $, button, choose, click, leave, mountSettings, press, row, typeText } from "./mount";

const form = (f: Partial<ServerForm>): ServerForm => ({ name: "Zig", command: "zls", args: "", extensions: "zig", languageId: "", rootMarkers: "", ...f });

describe("a custom server record", () => {
  test.each<[string, Partial<ServerForm>, object]>([
    [
      "every field",
      { name: " Zig ", command: " zls ", args: " --stdio  --log  debug ", extensions: ".ZIG, zon, ,", languageId: "ziglang", rootMarkers: " build.zig , build.zig.zon " },
      { id: "custom-zls", name: "Zig", command: "zls", args: ["--stdio", "--log", "debug"], languages: { zig: "ziglang", zon: "ziglang" }, rootMarkers: ["build.zig", "build.zig.zon"] },
    ],
    ["the language id defaults to the first extension", { extensions: "zon, zig" }, { languages: { zon: "zon", zig: "zon" }, args: [], rootMarkers: [] }],
    ["one leading dot only", { extensions: "..x" }, { languages: { ".x": ".x" } }],
  ])("%s", (_what, f, expected) => expect(customServerRecord(form(f))).toMatchObject(expected));
});

describe("the Editor page", () => {
  test("the auto-save delay is corrected when stored, and a text that is no number puts the stored value back", async () => {
    const { el, stored } = await mountSettings("editor", { editorAutoSave: true, editorAutoSaveDelay: 1500 });
    const box = $(row(el, "Auto save delay"), "input") as HTMLInputElement;
    await typeText(box, "99999");
    await press(box, "Enter");
    expect([stored().editorAutoSaveDelay, box.value]).toEqual([60000, "60000"]);
    await typeText(box, "soon");
    await leave(box);
    expect([stored().editorAutoSaveDelay, box.value]).toEqual([60000, "60000"]);
    await click($(row(el, "Auto save"), "[role=switch]"));
    expect(() => row(el, "Auto save delay")).toThrow();
  });

  test("a custom server is added through the dialog, detected on PATH, switched and removed", async () => {
    let found: string | null = null;
    const { el, stored, shell } = await mountSettings("editor", {}, (s) => s.bridge.on("lsp_detect", () => found));
    await click(button(el, "Add custom server"));
    const dialog = $(el, ".wb-dialog");
    expect($(dialog, "h2").textContent).toBe("Custom language server");
    const add = button(dialog, "Add server");
    const fields = [...dialog.querySelectorAll("input")];
    expect(fields.map((f) => f.placeholder)).toEqual(["Zig", "zls", "--stdio", "zig, zon", "zig", "build.zig"]);
    await typeText(fields[0] as HTMLInputElement, "Odin");
    await typeText(fields[1] as HTMLInputElement, "ols");
    expect(add.disabled).toBe(true);
    await typeText(fields[3] as HTMLInputElement, "odin, od");
    expect(add.disabled).toBe(false);
    await click(add);
    expect(stored().lspCustomServers).toEqual([{ id: "custom-ols", name: "Odin", command: "ols", args: [], languages: { odin: "odin", od: "odin" }, rootMarkers: [] }]);
    expect(stored().lspActivation).toEqual({ "custom-ols": "enabled" });

    const server = row(el, "Odin");
    expect($(server, ".st-row-desc").textContent).toBe("ols (odin, od) - not found on PATH");
    found = "/usr/bin/ols";
    await click(button(server, "Detect again"));
    expect($(server, ".st-row-desc").textContent).toBe("ols (odin, od) - /usr/bin/ols");
    expect(shell.bridge.calls.filter((c) => c.command === "lsp_detect" && (c.args as { command?: string } | null)?.command === "ols")).toHaveLength(2);

    await click($(server, "[role=switch]"));
    expect(stored().lspActivation).toEqual({ "custom-ols": "dismissed" });
    await click(button(server, "Remove server"));
    expect([stored().lspCustomServers, stored().lspActivation]).toEqual([[], {}]);
  });

  test("the preset servers are listed first, each with its command, extensions and detection, and none can be removed", async () => {
    const { el, stored } = await mountSettings("editor", {}, (s) => s.bridge.on("lsp_detect", (c) => ((c.args as { command?: string } | null)?.command === "clangd" ? "/usr/bin/clangd" : null)));
    const cpp = row(el, "C/C++");
    await click(button(cpp, "Detect again")); // the page's detections outlive one mount
    expect($(cpp, ".st-row-desc").textContent).toMatch(/^clangd \(.*\bcpp\b.*\) - \/usr\/bin\/clangd$/);
    expect($(row(el, "Rust"), ".st-row-desc").textContent).toMatch(/ - not found on PATH$/);
    expect(() => button(cpp, "Remove server")).toThrow();
    await click($(cpp, "[role=switch]"));
    expect(stored().lspActivation).toMatchObject({ clangd: "enabled" });
  });
});

describe("formatting on save", () => {
  test("the formatter, the custom command it needs, and language overrides stored as a whole map", async () => {
    const { el, stored } = await mountSettings("editor", { editorFormatOnSave: false });
    expect(() => row(el, "Formatter")).toThrow();
    await click($(row(el, "Format on save"), "[role=switch]"));
    const formatter = $(row(el, "Formatter"), "select") as HTMLSelectElement;
    const options = [...formatter.options].map((o) => o.value);
    expect([options[0], options.at(-1), options.length]).toEqual(["lsp", "custom", 10]);
    expect(() => row(el, "Custom command")).toThrow();

    const add = button(row(el, "Language overrides"), "Add override");
    await click(add);
    await click(add);
    expect(stored().editorFormatterByLang).toEqual({ js: "lsp", ts: "lsp" });
    const second = $(el, '.st-override[data-lang="ts"]');
    const langs = [...($(second, "select") as HTMLSelectElement).options].map((o) => o.value);
    expect(langs).toContain("ts");
    expect(langs).not.toContain("js");
    await choose($(second, "select") as HTMLSelectElement, "py");
    await choose($(el, '.st-override[data-lang="py"] select[aria-label="Formatter for Python"]') as HTMLSelectElement, "custom");
    expect(stored().editorFormatterByLang).toEqual({ js: "lsp", py: "custom" });
    // Any override that runs the custom command shows its box.
    const box = $(row(el, "Custom command"), "input") as HTMLInputElement;
    expect(box.placeholder).toBe("mytool --fix {file}");
    await typeText(box, " black {file} ");
    await press(box, "Enter");
    expect(stored().editorCustomFormatCommand).toBe("black {file}");

    await click(button($(el, '.st-override[data-lang="js"]'), "Remove override"));
    expect(stored().editorFormatterByLang).toEqual({ py: "custom" });
  });

  test("Add override is disabled once every language has one", async () => {
    const all = Object.fromEntries(overrideLanguages().map((l) => [l.value, "lsp"]));
    const { el } = await mountSettings("editor", { editorFormatOnSave: true, editorFormatterByLang: all });
    expect(button(row(el, "Language overrides"), "Add override").disabled).toBe(true);
  });
});
