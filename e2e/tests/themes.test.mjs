// Themes in the real windows: a theme picked in the settings window recolours the main window's
// terminal and editor at once, and the pick survives as the first-paint copy; screenshots of three
// themes go to e2e/out/.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openSettings, startVorn } from "../lib/driver.mjs";

let vorn;
let s;
let main;
const out = new URL("../out/", import.meta.url);
const dir = mkdtempSync(join(tmpdir(), "vorn-themes-"));
const file = join(dir, "sample.js");

before(async () => {
  writeFileSync(file, "// sample\nexport function greet(name) {\n  return `hello ${name}`;\n}\n");
  vorn = await startVorn();
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  main = (await s.windowHandles())[0];
  // Dark mode whatever the desktop prefers: each theme then shows its dark variant.
  assert.equal(await s.writePref("theme", "dark"), true);
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const hex = (rgb) => "#" + rgb.map((n) => n.toString(16).padStart(2, "0")).join("");

// The colour the person sees at the bottom-right inside an element of the main window.
async function colourIn(selector) {
  await s.switchTo(main);
  // One frame for the renderers to repaint what the root now holds.
  await s.executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));");
  const r = await s.waitFor(() => s.rect(selector));
  const shot = await s.pixels();
  return hex(shot.at(r.x + r.width - 6, r.y + r.height - 6));
}

async function openThemes() {
  await openSettings(s, main, "themes");
  await s.waitFor(() => s.execute("return !!document.querySelector('.th-card');"));
}

async function pick(id) {
  await openThemes();
  await s.click(`[data-theme-id="${id}"] .th-card-pick`);
  await s.waitFor(() => s.execute(`return document.querySelector('[data-theme-id="${id}"]').classList.contains("st-on");`));
}

const editorTab = () => s.execute(`return document.querySelector("[data-tab-id] .cm-editor")?.closest("[data-tab-id]")?.dataset.tabId ?? null;`);

test("a theme picked in the settings window recolours the main window's terminal and editor", async () => {
  const before = await colourIn(".xterm-screen");
  await pick("dracula");
  await s.switchTo(main);
  await s.waitFor(async () => (await colourIn(".xterm-screen")) === "#282a36");
  assert.notEqual(before, "#282a36");
  assert.equal(await s.execute("return localStorage.getItem('vorn-ui-theme-id-shadow');"), "dracula");

  await s.execute("return window.__VORN_TEST__.editor.open(arguments[0]);", [file]);
  const id = await s.waitFor(editorTab);
  const editor = `[data-tab-id="${id}"] .cm-editor`;
  await s.waitFor(async () => (await colourIn(editor)) === "#282a36");
  writeFileSync(new URL("themes-dracula.png", out), await s.screenshot());

  // The editor follows the next theme through its "auto" palette too.
  await pick("nord");
  await s.switchTo(main);
  await s.waitFor(async () => (await colourIn(editor)) === "#2e3440");
  writeFileSync(new URL("themes-nord.png", out), await s.screenshot());

  await pick("catppuccin");
  await s.switchTo(main);
  await s.waitFor(async () => (await colourIn(editor)) === "#1e1e2e");
  writeFileSync(new URL("themes-catppuccin.png", out), await s.screenshot());
});

test("Create in the settings window opens a new theme file in the main window's editor and makes it active", async () => {
  await openThemes();
  await s.waitFor(() =>
    s.execute(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent === "Create"); if (b) b.setAttribute("data-e2e", "create"); return !!b;`),
  );
  await s.click('[data-e2e="create"]');
  await s.switchTo(main);
  const label = await s.waitFor(() =>
    s.execute(`return [...document.querySelectorAll(".wb-tab-label")].map((l) => l.textContent).find((t) => /^my-theme-[a-z0-9]{8}\\.vorn-theme$/.test(t)) ?? null;`),
  );
  const path = join(vorn.home, "config", "com.vorn.app", "themes", label);
  const saved = JSON.parse(readFileSync(path, "utf8"));
  assert.equal(saved.name, "My Theme");
  assert.equal(saved.id, label.replace(/\.vorn-theme$/, ""));
  assert.equal(await s.execute("return localStorage.getItem('vorn-ui-theme-id-shadow');"), saved.id);
  await s.waitFor(async () => (await s.execute("return getComputedStyle(document.documentElement).getPropertyValue('--background').trim();")) === "#0d0d10");
  // The theme file's colours carry their swatches, hex ones with a picker.
  await s.waitFor(() => s.execute("return document.querySelectorAll('.cm-swatch input[type=color]').length > 5;"));
});
