// The General page's controls against the in-memory shell: what each stores, and the back-end
// calls of the shell list, the distributions and start at login.
import { describe, expect, test } from "vitest";

import { $, button, choose, click, leave, mountSettings, press, row, slide, typeText } from "./mount";

const shells = [
  { name: "bash", path: "/bin/bash", integrated: true },
  { name: "dash", path: "/bin/dash", integrated: false },
];

const withLists = (distros: unknown[] = []) => (shell: Parameters<NonNullable<Parameters<typeof mountSettings>[2]>>[0]) =>
  shell.bridge.on("pty_list_shells", () => shells).on("wsl_list_distros", () => distros).on("plugin:autostart|is_enabled", () => false);

describe("the General page", () => {
  test("a font name is stored trimmed, once, on Enter; leaving the box unchanged stores nothing", async () => {
    const { el, shell, stored } = await mountSettings("general", {}, withLists());
    const box = $(row(el, "Font family"), "input") as HTMLInputElement;
    expect(box.placeholder).toBe("Auto-detect");
    await typeText(box, "  Fira Code  ");
    await press(box, "Enter");
    await leave(box);
    expect(stored().terminalFontFamily).toBe("Fira Code");
    expect(shell.bridge.calls.filter((c) => c.command === "plugin:store|set" && c.args?.key === "terminalFontFamily")).toHaveLength(1);
    await leave(box);
    expect(shell.bridge.calls.filter((c) => c.command === "plugin:store|set")).toHaveLength(1);
  });

  test("the shell menu lists Auto and the shells, and its description follows the choice", async () => {
    const { el, stored } = await mountSettings("general", { terminalShell: "/bin/dash" }, withLists());
    const shellRow = row(el, "Integrated terminal shell");
    const menu = $(shellRow, "select") as HTMLSelectElement;
    expect([...menu.options].map((o) => [o.value, o.text])).toEqual([["", "Auto"], ["/bin/bash", "bash"], ["/bin/dash", "dash"]]);
    expect($(shellRow, ".st-row-desc").textContent).toBe("Command blocks and directory tracking are unavailable for this shell.");
    await choose(menu, "");
    expect(stored().terminalShell).toBe("");
    expect($(shellRow, ".st-row-desc").textContent).toBe("Shell for new terminal tabs. Existing tabs keep their shell.");
  });

  test("the workspace environment shows only with distributions or a stored one, which stays as unavailable", async () => {
    const none = await mountSettings("general", {}, withLists());
    expect(() => row(none.el, "Workspace environment")).toThrow();
    const { el } = await mountSettings("general", { defaultWorkspaceEnv: "wsl:Gone" }, withLists([{ name: "Ubuntu", default: true, running: false }]));
    const menu = $(row(el, "Workspace environment"), "select") as HTMLSelectElement;
    expect([...menu.options].map((o) => o.text)).toEqual(["Windows", "WSL: Ubuntu", "Gone (unavailable)"]);
    expect(menu.selectedOptions[0]?.text).toBe("Gone (unavailable)");
    expect($(row(el, "Integrated terminal shell"), ".st-row-desc").textContent).toContain("WSL spaces use the distro login shell.");
  });

  test("failed lists leave the menus with what is known", async () => {
    const { el } = await mountSettings("general", {}, (shell) =>
      shell.bridge
        .on("pty_list_shells", () => Promise.reject("no shells"))
        .on("wsl_list_distros", () => Promise.reject("no wsl"))
        .on("plugin:autostart|is_enabled", () => Promise.reject("no autostart")),
    );
    expect([...($(row(el, "Integrated terminal shell"), "select") as HTMLSelectElement).options].map((o) => o.text)).toEqual(["Auto"]);
  });

  test("Launch at login calls the plugin first and stores the preference after it; a failure stores nothing", async () => {
    let fail = false;
    const { el, shell, stored } = await mountSettings("general", {}, (s) =>
      withLists()(s)
        .on("plugin:autostart|enable", () => (fail ? Promise.reject("denied") : null))
        .on("plugin:autostart|disable", () => null),
    );
    const sw = $(row(el, "Launch at login"), "[role=switch]");
    await click(sw);
    const order = shell.bridge.calls.map((c) => (c.command === "plugin:store|set" ? `set ${String(c.args?.key)}` : c.command)).filter((c) => c.includes("autostart"));
    expect(order).toEqual(["plugin:autostart|is_enabled", "plugin:autostart|enable", "set autostart"]);
    expect(stored().autostart).toBe(true);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    await click(sw);
    expect(stored().autostart).toBe(false);
    fail = true;
    await click(sw);
    expect(stored().autostart).toBe(false);
  });

  test("the system's start-at-login state replaces a stored one that differs", async () => {
    const { stored } = await mountSettings("general", { autostart: true }, (s) => withLists()(s));
    expect(stored().autostart).toBe(false);
  });

  test("zoom, switches and menus store their preferences", async () => {
    const { el, stored } = await mountSettings("general", {}, withLists());
    await click(button(el, "Dark"));
    expect([stored().theme, localStorage.getItem("vorn-ui-theme-shadow")]).toEqual(["dark", "dark"]);
    await click($(row(el, "Show hidden files"), "[role=switch]"));
    await choose($(row(el, "Scrollback"), "select") as HTMLSelectElement, "10000");
    await choose($(row(el, "Letter spacing"), "select") as HTMLSelectElement, "-2");
    expect([stored().showHidden, stored().terminalScrollback, stored().terminalLetterSpacing]).toEqual([true, 10000, -2]);
    expect([...($(row(el, "Scrollback"), "select") as HTMLSelectElement).options].map((o) => o.text)).toContain("25000 lines");
    // Zoom follows the slider on this page, and is stored once the drag ends.
    const slider = $(row(el, "Zoom"), "input[type=range]") as HTMLInputElement;
    await slide(slider, ["1.1", "1.2", "1.25"], { release: false });
    expect($(row(el, "Zoom"), ".st-slider-value").textContent).toBe("125%");
    expect(stored().zoomLevel).toBeUndefined();
    await slide(slider, [], { release: true });
    expect(stored().zoomLevel).toBe(1.25);
  });
});
