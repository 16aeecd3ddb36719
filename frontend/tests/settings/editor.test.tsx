// The Editor page: the auto-save delay box, and custom language servers from the dialog to the
// stored record, their detection and removal.
import { describe, expect, test } from "vitest";

import { customServerRecord, type ServerForm } from "../../src/settings/editor";
import { $, button, click, leave, mountSettings, press, row, typeText } from "./mount";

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
    await typeText(fields[0] as HTMLInputElement, "Zig");
    await typeText(fields[1] as HTMLInputElement, "zls");
    expect(add.disabled).toBe(true);
    await typeText(fields[3] as HTMLInputElement, "zig, zon");
    expect(add.disabled).toBe(false);
    await click(add);
    expect(stored().lspCustomServers).toEqual([{ id: "custom-zls", name: "Zig", command: "zls", args: [], languages: { zig: "zig", zon: "zig" }, rootMarkers: [] }]);
    expect(stored().lspActivation).toEqual({ "custom-zls": "enabled" });

    const server = row(el, "Zig");
    expect($(server, ".st-row-desc").textContent).toBe("zls (zig, zon) - not found on PATH");
    found = "/usr/bin/zls";
    await click(button(server, "Detect again"));
    expect($(server, ".st-row-desc").textContent).toBe("zls (zig, zon) - /usr/bin/zls");
    expect(shell.bridge.calls.filter((c) => c.command === "lsp_detect").map((c) => c.args)).toEqual([{ command: "zls" }, { command: "zls" }]);

    await click($(server, "[role=switch]"));
    expect(stored().lspActivation).toEqual({ "custom-zls": "dismissed" });
    await click(button(server, "Remove server"));
    expect([stored().lspCustomServers, stored().lspActivation]).toEqual([[], {}]);
  });
});
