import { describe, expect, test } from "vitest";

import { $, button, choose, click, mountSettings, settle } from "./mount";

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
});
