// Keys and the window under real presses: after closing another tab with its button, opening a
// terminal from a command-block tab, and Escape from the palette opened by its title-bar button,
// the next command typed lands in the active tab's terminal; Ctrl+Shift+U reaches the page past the
// input method; the application's shortcuts work while a web preview has the focus, and the previewed
// page cannot press them itself; the web view's own context menu (with its Reload) never shows, and
// text fields keep cut, copy and paste. Presses that GTK's input method or menus see come from the
// X server (xdotool).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { after, afterEach, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { Key, ownDesktopClipboard, startVorn } from "../lib/driver.mjs";
import { openBlockTab, term, waitText } from "../lib/terminal.mjs";
import { focusWindow, xdotool } from "../lib/xwindow.mjs";

const out = new URL("../out/", import.meta.url);
let vorn;
let s;
let main;
let page;
let forged = 0;
let fake;
let blockTab;

before(async () => {
  mkdirSync(out, { recursive: true });
  // The previewed page: a field to type in, and a button whose click makes the page press the
  // palette's keys itself, then tell the server so.
  page = createServer((req, res) => {
    if (req.url === "/forged") {
      forged++;
      return res.end("ok");
    }
    res.setHeader("content-type", "text/html");
    res.end(`<!doctype html><title>preview</title><input id=f style="position:fixed;left:10px;top:10px;width:300px;height:30px"><button id=b style="position:fixed;left:10px;top:60px;width:120px;height:30px">press</button>
      <script>b.onclick = () => { for (const t of [document, document.body, f]) t.dispatchEvent(new KeyboardEvent("keydown", { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true })); fetch("/forged"); };</script>`);
  });
  await new Promise((r) => page.listen(0, "127.0.0.1", r));
  fake = await startFakeModel();
  vorn = await startVorn();
  s = vorn.session;
  main = (await s.windowHandles())[0];
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
});
after(async () => {
  await vorn?.stop();
  page?.close();
  await fake?.close();
});

// A case that failed leaves no dialog or palette open over the next one.
afterEach(async () => {
  await s.switchTo(main);
  for (let i = 0; i < 3 && (await exists(".wb-overlay")); i++) await s.chord(Key.Escape);
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const exists = async (selector) => (await count(selector)) > 0;
const tabs = () => count(".wb-titlebar .wb-tab");
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const keys = (text) => {
  const list = [...text].map((c) => (c === "\n" ? Key.Enter : c));
  return s.actions([{ type: "key", id: "keyboard", actions: list.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
};
// The main window, given the X keyboard focus; answers its X window.
async function focusMainWindow() {
  await s.switchTo(main);
  return focusWindow(s, await s.title());
}

// The shell of the active tab at its prompt; answers its leaf.
async function promptLeaf() {
  const leaf = await s.waitFor(activeLeaf);
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.mode === "prompt" || /[$#%>]\s*$/.test(await term(s, "text", leaf, 50)), { timeout: 30000 });
  return leaf;
}

// The keys come to the active tab's terminal (they may take a frame), and a command typed then
// lands in its shell.
async function typedReachesShell(tag) {
  const leaf = await promptLeaf();
  await s
    .waitFor(() => s.execute(`return !!document.activeElement?.closest(".wb-tabview:not([hidden]) [data-terminal-leaf]");`), { timeout: 5000 })
    .catch(async () => assert.fail(`the keys went to ${await s.execute("return document.activeElement?.outerHTML.slice(0, 120) ?? null;")}`));
  await keys(`echo ${tag}-$((40+2))\n`);
  await waitText(s, leaf, new RegExp(`^${tag}-42$`, "m"));
}

test("closing another tab with its button leaves the keys with the active tab's terminal", async () => {
  await s.chord(Key.Ctrl, Key.Shift, "n");
  await s.waitFor(async () => (await tabs()) === 2);
  await promptLeaf();
  const first = await s.execute(`return document.querySelector(".wb-titlebar [data-strip-tab]").dataset.stripTab;`);
  const tab = await s.rect(`[data-strip-tab="${first}"]`);
  await s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: Math.round(tab.cx), y: Math.round(tab.cy) }] }]);
  const close = await s.waitFor(() => s.rect(`[data-strip-tab="${first}"] .wb-tab-close`));
  await s.clickAt({ x: close.cx, y: close.cy });
  await s.waitFor(async () => (await tabs()) === 1);
  await typedReachesShell("closed");
});

test("Escape from the palette opened by its title-bar button gives the keys back to the terminal", async () => {
  await s.click('.wb-titlebar button[aria-label="Command palette"]');
  await s.waitFor(() => exists(".pl-input"));
  await s.chord(Key.Escape);
  await s.waitFor(async () => !(await exists(".pl-input")));
  // A Space first: on the button it would open the palette again.
  await keys(" ");
  await typedReachesShell("palette");
  assert.equal(await exists(".pl-input"), false);
});

test("a new or a private terminal opened from a command-block tab takes the keys", async () => {
  const block = await openBlockTab(s, "bash");
  blockTab = await s.execute(`return Number(document.querySelector(".wb-titlebar .wb-tab-active").dataset.stripTab);`);
  await s.waitFor(async () => (await term(s, "blocks", block))?.mode === "prompt", { timeout: 30000 });
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".ib-bar");`));
  const before = await tabs();
  await s.chord(Key.Ctrl, Key.Shift, "n");
  await s.waitFor(async () => (await tabs()) === before + 1);
  await typedReachesShell("fresh");
  await s.chord(Key.Ctrl, Key.Shift, "w");
  await s.waitFor(async () => (await tabs()) === before);
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".ib-bar");`));
  await s.chord(Key.Ctrl, Key.Shift, "r");
  await s.waitFor(async () => (await tabs()) === before + 1);
  await s.waitFor(() => exists(".wb-chip-private"));
  await typedReachesShell("private");
  await s.chord(Key.Ctrl, Key.Shift, "w");
  await s.waitFor(async () => (await tabs()) === before);
});

test("Ctrl+Shift+U from the X server switches the input bar between Shell and AI", async () => {
  await s.writePref("lmstudioBaseURL", fake.baseURL);
  await s.writePref("lmstudioModelId", "fake-model");
  const bar = ".wb-tabview:not([hidden]) .ib-bar";
  await s.click(`[data-strip-tab="${blockTab}"]`);
  await s.waitFor(() => exists(`${bar} .ib-switch`));
  const mode = () => s.execute(`return document.querySelector(arguments[0])?.dataset.mode ?? null;`, [bar]);
  await s.click(`${bar} .ib-row .cm-content`);
  await focusMainWindow();
  xdotool("key", "ctrl+shift+u");
  await s.waitFor(async () => (await mode()) === "ai" && (await s.execute(`return !!document.activeElement?.matches(arguments[0] + " .ai-input");`, [bar])), { timeout: 5000 }).catch(() =>
    assert.fail("Ctrl+Shift+U did not reach the page"),
  );
  // The input method's Unicode entry did not start: what is typed next arrives as typed.
  xdotool("type", "--delay", "30", "hi");
  await s.waitFor(async () => (await s.execute(`return document.querySelector(arguments[0] + " .ai-input").value;`, [bar])) === "hi");
  xdotool("key", "ctrl+shift+u");
  await s.waitFor(async () => (await mode()) === "shell");
  writeFileSync(new URL("keys-inputbar.png", out), await s.screenshot());
  await s.writePref("lmstudioBaseURL", "");
});

test("with a web preview focused the palette, new tab, close tab and settings keys work; the page cannot press them", async () => {
  await s.chord(Key.Ctrl, Key.Shift, "o");
  await s.waitFor(() => s.execute(`return document.activeElement?.matches(".pv-address") ?? false;`));
  await keys(`http://127.0.0.1:${page.address().port}/\n`);
  const frame = ".wb-tabview:not([hidden]) .pv-frame";
  await s.waitFor(() => exists(frame));
  const preview = await s.execute(`return Number(document.querySelector(".wb-titlebar .wb-tab-active").dataset.stripTab);`);
  // Into the page's field, as a person clicks (the frame's own page takes the click).
  const intoFrame = async () => {
    const r = await s.waitFor(() => s.rect(frame));
    await s.waitFor(async () => {
      await s.clickAt({ x: r.x + 60, y: r.y + 25 });
      return s.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [frame]);
    });
  };
  await intoFrame();
  // The page's own scripts press the palette's keys: nothing happens.
  const r = await s.rect(frame);
  await s.waitFor(async () => {
    await s.clickAt({ x: r.x + 50, y: r.y + 75 });
    return forged > 0;
  });
  assert.equal(await exists(".pl-input"), false);

  await intoFrame();
  await s.chord(Key.Ctrl, Key.Shift, "k");
  await s.waitFor(() => exists(".pl-input"), { timeout: 5000 }).catch(() => assert.fail("no palette from the preview"));
  await s.chord(Key.Escape);
  const before = await tabs();
  await intoFrame();
  await s.chord(Key.Ctrl, Key.Shift, "n");
  await s.waitFor(async () => (await tabs()) === before + 1);
  await s.click(`[data-strip-tab="${preview}"]`);
  await intoFrame();
  await s.chord(Key.Ctrl, ",");
  await s.waitFor(async () => (await s.windowHandles()).length === 2);
  await s.invoke("plugin:window|close", { label: "settings" });
  await s.waitFor(async () => (await s.windowHandles()).length === 1);
  await intoFrame();
  await s.chord(Key.Ctrl, Key.Shift, "w");
  await s.waitFor(async () => (await s.execute(`return !!document.querySelector('[data-strip-tab="${preview}"]');`)) === false);
});

// A right click from the X server at a point of the page.
async function rightClick(win, point) {
  const g = xdotool("getwindowgeometry", "--shell", win);
  const x = Number(/X=(\d+)/.exec(g)[1]) + Math.round(point.x);
  const y = Number(/Y=(\d+)/.exec(g)[1]) + Math.round(point.y);
  xdotool("mousemove", String(x), String(y), "click", "3");
}
const visibleWindows = () => xdotool("search", "--onlyvisible", "--class", ".").split("\n").filter(Boolean).length;

test("the web view's own menu never shows where the page has none, so its Reload cannot end the terminals; text fields keep cut, copy and paste", async () => {
  await s.click(`[data-strip-tab="${blockTab ?? (await s.execute(`return document.querySelector("[data-strip-tab]").dataset.stripTab;`))}"]`);
  const win = await focusMainWindow();
  const leaf = await promptLeaf();
  const shown = visibleWindows();
  await s.execute("window.__notReloaded = true; return true;");
  await s.click(".wb-space-button");
  await s.waitFor(() => exists(".wb-spaces-pop"));
  const pop = await s.rect(".wb-spaces-pop");
  rightClick(win, { x: pop.cx, y: pop.y + 8 });
  // The last item of that menu was Reload: chosen from the keyboard, it would reload the window.
  xdotool("key", "--delay", "200", "Up", "Return");
  await s.chord(Key.Escape);
  assert.equal(visibleWindows(), shown);
  assert.equal(await s.execute("return window.__notReloaded === true;"), true);
  assert.equal(await term(s, "sessionId", leaf) !== null, true);

  // In a text field the menu holds cut, copy and paste, in that order: the last one pastes.
  const release = ownDesktopClipboard("from-the-clipboard");
  try {
    await s.click(".wb-newtab");
    await s.waitFor(() => exists(".wb-menu"));
    await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith("Editor")).click(); return true;`);
    const input = ".wb-dialog .wb-field";
    await s.waitFor(() => s.execute(`return document.activeElement?.matches(arguments[0]) ?? false;`, [input]));
    const field = await s.rect(input);
    rightClick(win, { x: field.x + 20, y: field.cy });
    await s.waitFor(async () => visibleWindows() > shown);
    xdotool("key", "--delay", "200", "Up", "Return");
    const value = () => s.execute(`return document.querySelector(arguments[0]).value;`, [input]);
    await s.waitFor(async () => (await value()).includes("from-the-clipboard"), { timeout: 5000 }).catch(async () => assert.fail(`the menu's last item left ${await value()}`));
  } finally {
    release();
  }
  await s.chord(Key.Escape);
});
