import { act } from "react";
import { describe, expect, test } from "vitest";

import { receiver } from "../../src/frame/bridge";

import { $, button, choose, click, mountSettings, row, settle, slide } from "./mount";

describe("the Themes tab", () => {
  test("a card makes its theme active, and the editor list puts the mode's themes first", async () => {
    const { el, stored } = await mountSettings("themes", { theme: "light" });
    expect([...el.querySelectorAll(".th-card-name")].slice(0, 3).map((n) => n.textContent)).toEqual(["Vorn Default", "Claude", "Kanagawa"]);
    await click($(el, '[data-theme-id="nord"] .th-card-pick'));
    expect(stored().themeId).toBe("nord");
    expect($(el, '[data-theme-id="nord"]').classList.contains("st-on")).toBe(true);
    const select = $(el, 'select[aria-label="Editor theme"]') as HTMLSelectElement;
    const options = [...select.options].map((o) => [o.textContent, o.disabled]);
    expect(options[0]).toEqual(["Auto (match app theme)", false]);
    expect(options[1]).toEqual(["Kanagawa Lotus", false]);
    expect(options.find(([n]) => n === "Dracula")).toEqual(["Dracula", true]);
    await choose(select, "github-light");
    expect(stored().editorTheme).toBe("github-light");
  });

  test("without a background the section offers to choose one", async () => {
    const { el } = await mountSettings("themes");
    await settle();
    expect(button(el, "Choose image")).toBeTruthy();
    expect(el.textContent).toContain("Drop an image here or pick one.");
  });

  // A drag is many steps of the slider: the page shows each, the file and the other window hear of
  // the last one only.
  test.each([
    ["Opacity", "backgroundOpacity", ["0.6", "0.5", "0.42"], 0.42, "42%"],
    ["Blur", "backgroundBlur", ["20", "30", "31"], 31, "31px"],
  ])("a drag of %s writes %s once, at the release", async (title, key, steps, stored, shown) => {
    const { el, shell } = await mountSettings("themes", { backgroundKind: "image", backgroundImageId: "img-1" });
    await settle();
    const slider = $(row(el, title), "input[type=range]") as HTMLInputElement;
    const writes = () => shell.bridge.calls.filter((c) => c.command === "plugin:store|set" && c.args?.key === key).length;
    const told = () => shell.emitted.filter((e) => (e.payload as { key?: string } | null)?.key === key).length;
    await slide(slider, steps, { release: false });
    expect([writes(), told()]).toEqual([0, 0]);
    expect($(row(el, title), ".st-row-desc").textContent).toBe(shown);
    await slide(slider, [], { release: true });
    expect([writes(), told()]).toEqual([1, 1]);
    expect(shell.files.get("vorn-settings.json")?.get(key)).toBe(stored);
  });

  // The window hands files dropped from the desktop over as paths with the drop's position.
  test("a theme file dropped on the theme list is imported; a dropped file that is no image is refused by name", async () => {
    const theme = { id: "dropped-theme", name: "Dropped", variants: { dark: { colors: { background: "#123456" } } } };
    const { el, shell, stored } = await mountSettings("themes", {}, (sh) =>
      sh.bridge
        .on("fs_read_file", (c) => ({ kind: "text", content: c.args?.path === "/d/x.vorn-theme" ? JSON.stringify(theme) : "", size: 1, mtime: 0 }))
        .on("plugin:media|grant", () => {
          throw "not a media file: /d/notes.txt";
        })
        .on("plugin:fs|write_file", () => null),
    );
    await settle();
    const drop = async (path: string, zone: Element) => {
      const r = zone.getBoundingClientRect();
      await act(async () => receiver.e("vorn://drag-drop", { paths: [path], position: { x: r.left, y: r.top } }));
      await settle();
    };
    await drop("/d/x.vorn-theme", $(el, ".th-grid"));
    await settle();
    expect(stored().themeId).toBe("dropped-theme");
    expect((shell.files.get("vorn-custom-themes.json")?.get("themes") as { id: string }[]).map((t) => t.id)).toEqual(["dropped-theme"]);
    expect(shell.bridge.calls.some((c) => c.command === "fs_read_file" && c.args?.path === "/d/x.vorn-theme")).toBe(true);
    await drop("/d/notes.txt", $(el, '[data-testid="background-import"]').closest(".th-drop")!);
    expect(el.textContent).toContain("notes.txt: not an image");
  });
});
