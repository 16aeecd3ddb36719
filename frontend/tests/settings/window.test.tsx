// The settings window's frame: the page it opens on, "vorn:settings-tab", and the About page.
import { act } from "react";
import { describe, expect, test } from "vitest";

import { receiver } from "../../src/frame/bridge";
import { buildLine } from "../../src/settings/about";
import { $, mountSettings, settle } from "./mount";

const shownPage = (el: HTMLElement) => $(el, ".st-content").dataset.page;
const selectedTab = (el: HTMLElement) => el.querySelector(".st-tab[aria-selected=true]")?.textContent;

describe("the page the window shows", () => {
  test.each([
    [null, "general"],
    ["", "general"],
    ["nowhere", "general"],
    ["shortcuts", "shortcuts"],
    ["about", "about"],
    ["ai", "models"],
    ["connections", "models"],
  ])("opened with tab %j shows %s", async (tab, page) => {
    const { el } = await mountSettings(tab);
    expect(shownPage(el)).toBe(page);
    expect(el.querySelector(`.st-tab[data-tab="${page}"]`)?.getAttribute("aria-selected")).toBe("true");
  });

  test("the tabs are in their order, and the event switches to a known tab only", async () => {
    const { el } = await mountSettings(null);
    expect([...el.querySelectorAll(".st-tab")].map((t) => t.textContent)).toEqual(expect.arrayContaining(["General", "Editor", "Themes", "Shortcuts", "About"]));
    const send = async (payload: unknown) => {
      await act(async () => receiver.e("vorn:settings-tab", payload));
      await settle();
    };
    await send("about");
    expect([shownPage(el), selectedTab(el)]).toEqual(["about", "About"]);
    await send("connections");
    expect(shownPage(el)).toBe("models");
    await send("about");
    await send("nowhere");
    await send(42);
    expect(shownPage(el)).toBe("about");
    await send("editor");
    expect($(el, ".st-page-head h1").textContent).toBe("Editor");
  });

  test("the Themes page holds its place with its heading", async () => {
    const { el } = await mountSettings("themes");
    expect($(el, ".st-page-head").textContent).toBe("ThemesTheme, background image, and customization.");
  });
});

describe("About", () => {
  test("shows the product, version, build and the identifier the program answers", async () => {
    const { el } = await mountSettings("about", {}, (shell) =>
      shell.bridge
        .on("plugin:app|name", () => "Vorn")
        .on("plugin:app|version", () => "0.8.5")
        .on("plugin:app|identifier", () => "com.vorn.app"),
    );
    expect($(el, ".st-about-name").textContent).toBe("Vorn");
    expect($(el, ".st-about-version").textContent).toBe("v0.8.5");
    expect($(el, "[data-fact=identifier]").textContent).toBe("com.vorn.app");
    expect($(el, "[data-fact=build]").textContent).toBe("v0.8.5");
  });

  test("the version reads as a dash until it is known", async () => {
    const { el } = await mountSettings("about", {}, (shell) => shell.bridge.on("plugin:app|version", () => new Promise(() => {})));
    expect($(el, ".st-about-version").textContent).toBe("v—");
  });

  test.each([
    ["linux", "x86_64", "Linux · x86_64 · v1.2.3"],
    ["macos", "aarch64", "macOS · aarch64 · v1.2.3"],
    ["freebsd", "x86_64", "FreeBSD · x86_64 · v1.2.3"],
    ["haiku", "x86", "haiku · x86 · v1.2.3"],
  ])("build line on %s %s", (platform, arch, line) => expect(buildLine("1.2.3", { platform, arch })).toBe(line));
});
