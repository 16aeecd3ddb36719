// The workbench of the real program: it renders, opens terminal tabs backed by real shells, asks
// before closing a busy one, keeps each space's tabs across a restart, and follows preferences
// written in another window.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { startVorn } from "../lib/driver.mjs";
import { newSpace } from "../lib/spaces.mjs";

let vorn;
let home;
after(async () => {
  await vorn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const count = (s, selector) => s.execute(`return document.querySelectorAll(${JSON.stringify(selector)}).length;`);
const text = (s, selector) => s.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);

async function newTerminalTab(s, entry = "Terminal") {
  const before = await count(s, ".wb-tab");
  await s.click(".wb-newtab");
  await s.waitFor(async () => (await count(s, ".wb-menu")) === 1);
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith(arguments[0])).click(); return true;`, [entry]);
  await s.waitFor(async () => (await count(s, ".wb-tab")) === before + 1);
}

// Switches to a space by its row in the spaces overview.
async function chooseSpace(s, name) {
  await s.click(".wb-space-button");
  await s.waitFor(async () => (await count(s, ".wb-spaces-pop")) === 1);
  await s.execute(`[...document.querySelectorAll(".wb-space-row")].find((r) => r.querySelector(".wb-space-title").textContent === arguments[0]).querySelector(".wb-space-line").click(); return true;`, [name]);
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === name);
  if (await count(s, ".wb-spaces-pop")) await s.click(".wb-space-button");
}

// The spaces as saved (after three quiet seconds; the store writes its file shortly after), once
// `check` holds for them; then the program is started again on the same home.
async function restartOnceSaved(check) {
  const file = join(home, "data", "com.vorn.app", "vorn-spaces.json");
  await new Promise((r) => setTimeout(r, 3000));
  await vorn.session.waitFor(async () => existsSync(file) && check(JSON.parse(readFileSync(file, "utf8"))), { timeout: 10000 });
  await vorn.stop({ keepHome: true });
  vorn = await startVorn({ home });
  return vorn.session;
}
const space = (saved, name) => saved.spaces?.find((x) => x.name === name);

test("the workbench renders with its title bar, tab strip, side bar and status bar", async () => {
  vorn = await startVorn();
  home = vorn.home;
  const s = vorn.session;
  await s.waitFor(async () => (await count(s, ".wb-titlebar .wb-tab")) === 1);
  // The spaces' button comes once the spaces are read.
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === "Default");
  for (const sel of [".wb-sidebar", ".wb-statusbar", ".wb-winbtns", ".wb-space-button"]) assert.equal(await count(s, sel), 1, sel);
  assert.notEqual(await s.title(), "");
  const png = await s.screenshot();
  mkdirSync(new URL("../out/", import.meta.url), { recursive: true });
  writeFileSync(new URL("../out/workbench.png", import.meta.url), png);
});

// Terminal panes are read through the terminal view's test hook, which test builds carry.
const activeLeaf = () =>
  vorn.session.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const paneText = (s, leafId) => s.execute(`return window.__VORN_TEST__.terminal.text(arguments[0], 200);`, [leafId]);
const hasTerminalView = (s) => s.execute("return !!window.__VORN_TEST__?.terminal;");
async function typeIntoLeaf(s, leafId, text) {
  await s.waitFor(async () => (await count(s, `[data-leaf-id="${leafId}"] .xterm-helper-textarea`)) === 1);
  await s.waitFor(() => s.type(`[data-leaf-id="${leafId}"] .xterm-helper-textarea`, text.replace(/\n/g, "\uE007")).then(() => true));
}

test("a new terminal tab opens a pane backed by a real shell", async (t) => {
  const s = vorn.session;
  if (!(await hasTerminalView(s))) return t.skip("this build has no terminal view hook");
  await newTerminalTab(s);
  const leaf = await activeLeaf();
  assert.ok(leaf > 0);
  await typeIntoLeaf(s, leaf, "echo vorn-$((6*7))\n");
  await s.waitFor(async () => (await paneText(s, leaf)).includes("vorn-42"), { timeout: 20000 });
});

test("closing a tab with a running process asks first", async (t) => {
  const s = vorn.session;
  if (!(await hasTerminalView(s))) return t.skip("this build has no terminal view hook");
  const leaf = await activeLeaf();
  await typeIntoLeaf(s, leaf, "sleep 100\n");
  const tabs = await count(s, ".wb-tab");
  const closeActive = () => s.execute(`document.querySelector(".wb-tab-active .wb-tab-close").click(); return true;`);
  // The back end sees the command running in the foreground before the tab is closed.
  const id = await s.execute(`return window.__VORN_TEST__.terminal.sessionId(arguments[0]);`, [leaf]);
  await s.waitFor(async () => (await s.invoke("pty_has_foreground_process", { id })).body === "true");
  await closeActive();
  await s.waitFor(async () => (await count(s, ".wb-dialog")) === 1);
  assert.equal(await text(s, ".wb-dialog h2"), "Close Terminal?");
  assert.equal(await text(s, ".wb-dialog p"), "A process is running. Closing this tab will terminate it.");
  await s.click(".wb-dialog .wb-btn:not(.wb-btn-danger)");
  await s.waitFor(async () => (await count(s, ".wb-dialog")) === 0);
  assert.equal(await count(s, ".wb-tab"), tabs);
  await closeActive();
  await s.waitFor(async () => (await count(s, ".wb-dialog")) === 1);
  await s.click(".wb-dialog .wb-btn-danger");
  await s.waitFor(async () => (await count(s, ".wb-tab")) === tabs - 1);
});

test("a preference written in another window reaches this one", async () => {
  const s = vorn.session;
  const main = (await s.windowHandles())[0];
  await s.invoke("open_settings_window", { tab: null });
  const settings = await s.waitFor(async () => (await s.windowHandles()).find((h) => h !== main));
  await s.switchTo(settings);
  await s.waitFor(() => s.execute("return !!window.__VORN__;"));
  // The settings window's write path: set, save, then tell every window.
  assert.equal(await s.writePref("zoomLevel", 1.3), true);
  await s.switchTo(main);
  await s.waitFor(async () => (await s.execute("return document.documentElement.style.getPropertyValue('--app-zoom');")) === "1.3");
  await s.invoke("plugin:window|close", { label: "settings" });
  // Back to the normal size: the driver's clicks assume an unzoomed page.
  await s.writePref("zoomLevel", 1);
  await s.waitFor(async () => (await s.execute("return document.documentElement.style.getPropertyValue('--app-zoom');")) === "1");
});

test("a second space keeps its own tabs across a restart", async () => {
  let s = vorn.session;
  await newSpace(s);
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === "Space 2");
  await newTerminalTab(s);
  assert.equal(await count(s, ".wb-tab"), 2);

  s = await restartOnceSaved((j, second = space(j, "Space 2")) => j[`state:${second?.id}`]?.tabs?.length === 2);
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === "Space 2");
  await s.waitFor(async () => (await count(s, ".wb-titlebar .wb-tab")) === 2);
  await s.click(".wb-space-button");
  const rows = await s.execute(
    `return [...document.querySelectorAll(".wb-space-row")].map((r) => [r.querySelector(".wb-space-title").textContent, r.querySelector(".wb-space-count").textContent]);`,
  );
  assert.deepEqual(rows, [
    ["Default", "1"],
    ["Space 2", "2"],
  ]);
});

test("a space whose tabs were all private comes back with a terminal of its own in its folder, and the explorer shows that folder", async () => {
  let s = vorn.session;
  mkdirSync(join(home, "third"), { recursive: true });
  await newSpace(s, join(home, "third"));
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === "Space 3");
  // Only a private tab stays in it; private tabs are never saved.
  await newTerminalTab(s, "Privacy");
  // The close button shows under the pointer, at the tab's right end.
  const other = await s.rect(".wb-titlebar [data-strip-tab]:not(.wb-tab-active)");
  await s.clickAt({ x: Math.round(other.x + other.width - 14), y: Math.round(other.cy) });
  await s.waitFor(async () => (await count(s, ".wb-titlebar .wb-tab")) === 1);
  await chooseSpace(s, "Default");
  s = await restartOnceSaved((j, third = space(j, "Space 3")) => j.activeId !== third?.id && (j[`state:${third?.id}`]?.tabs ?? []).length === 0);
  await s.waitFor(async () => (await text(s, ".wb-space-name")) === "Default");
  const rootBefore = await s.waitFor(() => s.execute(`return document.querySelector(".ex-head-root")?.getAttribute("title") ?? null;`));
  assert.ok(!rootBefore.endsWith("/third"), rootBefore);
  await chooseSpace(s, "Space 3");
  // The strip shows the space's own tab, the one on screen, and the explorer its folder.
  await s.waitFor(async () => (await count(s, ".wb-titlebar .wb-tab")) === 1);
  const shown = await s.execute(`return [document.querySelector(".wb-titlebar .wb-tab-active")?.dataset.stripTab, document.querySelector(".wb-tabview:not([hidden])")?.dataset.tabId];`);
  assert.ok(shown[0] && shown[0] === shown[1], JSON.stringify(shown));
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".ex-head-root")?.getAttribute("title") ?? "";`)).endsWith("/third"));
  assert.equal(await text(s, ".wb-titlebar .wb-tab-active .wb-tab-label"), "third");
});

test("the window comes back at its size after a restart, and at its own size once Restore window position & size is off", async () => {
  const state = join(home, "config", "com.vorn.app", ".window-state.json");
  // Sized, then closed by its close button, as a person quits; started again on the same home.
  const restartAt = async (width, height) => {
    let s = vorn.session;
    await s.cmd("POST", "/window/rect", { width, height });
    await s.waitFor(async () => (await s.cmd("GET", "/window/rect")).width === width);
    rmSync(state, { force: true });
    await s.click(".wb-winbtn-close");
    await s.waitFor(async () => existsSync(state) && JSON.parse(readFileSync(state, "utf8")).main?.width === width);
    await vorn.stop({ keepHome: true });
    vorn = await startVorn({ home });
    s = vorn.session;
    await s.waitFor(() => s.execute("return !!document.querySelector('.wb-titlebar');"));
    const r = await s.cmd("GET", "/window/rect");
    return [r.width, r.height];
  };
  assert.deepEqual(await restartAt(1000, 700), [1000, 700]);
  assert.equal(await vorn.session.writePref("restoreWindowState", false), true);
  assert.deepEqual(await restartAt(1100, 750), [800, 600]);
});
