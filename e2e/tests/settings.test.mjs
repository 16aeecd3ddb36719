// The settings window of the real program beside its main window: it opens on a given tab, its
// controls change the main window at once, a recorded shortcut works there at once, start at login
// writes the autostart entry, and provider keys go to a real Secret Service. Then real key presses
// from the X server (xdotool): Shift shortcuts on a US layout, and the Ctrl keys a terminal turns
// into control characters reaching the shell.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, openSettings as openWindow, startVorn } from "../lib/driver.mjs";
import { startKeyring } from "../lib/keyring.mjs";
import { newSpace } from "../lib/spaces.mjs";
import { clickIntoPane, focusedLeaf, term, waitText } from "../lib/terminal.mjs";
import { focusWindow, xdotool } from "../lib/xwindow.mjs";

let vorn;
let s;
let keyring;
let main;
const out = new URL("../out/", import.meta.url);

before(async () => {
  keyring = await startKeyring();
  vorn = await startVorn({ env: keyring.env });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  main = (await s.windowHandles())[0];
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
  await keyring?.stop();
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);

const openSettings = (tab) => openWindow(s, main, tab);

const selectedTab = () => text(".st-tab[aria-selected=true]");

test("the settings window opens on the given tab, and a second request switches the open window", async () => {
  await openSettings("shortcuts");
  await s.waitFor(async () => (await selectedTab()) === "Shortcuts");
  assert.equal(await text(".st-page-head h1"), "Shortcuts");
  await openSettings("about");
  assert.equal((await s.windowHandles()).length, 2);
  await s.waitFor(async () => (await selectedTab()) === "About");
  await s.waitFor(async () => (await text("[data-fact=identifier]")) === "com.vorn.app");
  assert.match(await text("[data-fact=build]"), /^Linux · \S+ · v\d+\.\d+\.\d+/);
  // Every tab, as a person clicks through them.
  const tabs = await s.execute(`return [...document.querySelectorAll(".st-tab")].map((t) => t.dataset.tab);`);
  assert.deepEqual(tabs.slice(0, 4), ["general", "editor", "themes", "shortcuts"]);
  for (const id of tabs) {
    await s.click(`.st-tab[data-tab="${id}"]`);
    const label = await text(`.st-tab[data-tab="${id}"]`);
    await s.waitFor(async () => (await text(".st-content .st-page-head h1")) === label);
    // The page as painted, not the frame before it.
    await s.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    writeFileSync(new URL(`settings-${id}.png`, out), await s.screenshot());
  }
});

test("a preference changed in the settings window changes the main window at once", async () => {
  await s.switchTo(main);
  const leaf = await s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
  const cols = () => term(s, "size", leaf).then((z) => z?.cols ?? 0);
  const before = await s.waitFor(cols);
  await openSettings("general");
  await s.click('select[aria-label="Font size"] option[value="24"]');
  await s.switchTo(main);
  await s.waitFor(async () => (await cols()) < before * 0.8);
  await openSettings("general");
  await s.click('select[aria-label="Font size"] option[value="14"]');
  await s.switchTo(main);
  await s.waitFor(async () => (await cols()) === before);
});

test("a shortcut recorded in the settings window works in the main window at once", async () => {
  await openSettings("shortcuts");
  await s.click('[data-shortcut="tab.new"] .st-chips');
  await s.waitFor(async () => (await text('[data-shortcut="tab.new"] .st-chips')).includes("Recording..."));
  await s.chord(Key.Ctrl, Key.Alt, "y");
  await s.waitFor(async () => (await text('[data-shortcut="tab.new"] .st-chips')) === "CtrlAltY");
  await s.switchTo(main);
  const tabs = await count(".wb-titlebar .wb-tab");
  await s.chord(Key.Ctrl, Key.Alt, "y");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === tabs + 1);
  await openSettings("shortcuts");
  await s.click('[data-shortcut="tab.new"] .st-textbtn');
  await s.waitFor(async () => (await text('[data-shortcut="tab.new"] .st-chips')) === "CtrlShiftN");
});

test("the Editor page's formatting rows appear with format on save and store the formatter and a language override", async () => {
  const file = join(vorn.home, "data", "com.vorn.app", "vorn-settings.json");
  const stored = () => JSON.parse(readFileSync(file, "utf8"));
  await openSettings("editor");
  await s.click('[role=switch][aria-label="Format on save"]');
  await s.click('select[aria-label="Formatter"] option[value="shfmt"]');
  await s.waitFor(async () => stored().editorFormatOnSave === true && stored().editorFormatter === "shfmt");
  await s.execute(`[...document.querySelectorAll(".st-row button")].find((b) => b.textContent === "Add override").click(); return true;`);
  await s.waitFor(async () => (await count(".st-override")) === 1);
  const lang = await s.execute(`return document.querySelector(".st-override").dataset.lang;`);
  await s.click(`.st-override[data-lang="${lang}"] select[aria-label^="Formatter for"] option[value="custom"]`);
  await s.waitFor(async () => (await count('input[aria-label="Custom command"]')) === 1);
  await s.type('input[aria-label="Custom command"]', "mytool {file}\uE007");
  await s.waitFor(async () => stored().editorCustomFormatCommand === "mytool {file}" && stored().editorFormatterByLang[lang] === "custom");
  writeFileSync(new URL("settings-editor-formatting.png", out), await s.screenshot());
  await s.click('[role=switch][aria-label="Format on save"]');
  await s.waitFor(async () => (await count(".st-override")) === 0);
});

test("the Agents tab shows the persona cards; Use agent and a new agent are stored in the agents file", async () => {
  const file = join(vorn.home, "data", "com.vorn.app", "vorn-ai-agents.json");
  const stored = () => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {});
  await openSettings("agents");
  await s.waitFor(async () => (await count(".st-agent")) === 5);
  const cards = () =>
    s.execute(`return [...document.querySelectorAll(".st-agent")].map((c) => [c.querySelector(".st-card-title").textContent, c.querySelector(".st-badge")?.textContent ?? "", [...c.querySelectorAll("button")].at(-1).textContent]);`);
  assert.deepEqual(await cards(), [
    ["Coder", "Built-in", "Active"],
    ["Architect", "Built-in", "Use agent"],
    ["Code Reviewer", "Built-in", "Use agent"],
    ["Security", "Built-in", "Use agent"],
    ["Designer", "Built-in", "Use agent"],
  ]);
  await s.execute(`[...document.querySelectorAll('[data-agent="builtin:architect"] button')].find((b) => b.textContent === "Use agent").click(); return true;`);
  await s.waitFor(async () => stored().activeAgentId === "builtin:architect");
  await s.execute(`[...document.querySelectorAll(".st-textbtn")].find((b) => b.textContent === "New agent").click(); return true;`);
  await s.waitFor(async () => (await text(".wb-dialog h2")) === "New agent");
  await s.type('.wb-dialog [aria-label="Instructions"]', "Write the docs only.");
  await s.execute(`[...document.querySelectorAll(".wb-dialog button")].find((b) => b.textContent === "Save").click(); return true;`);
  await s.waitFor(async () => stored().customAgents?.length === 1);
  assert.deepEqual(stored().customAgents[0], { id: stored().customAgents[0].id, name: "New agent", description: "", icon: "spark", builtIn: false, instructions: "Write the docs only." });
  await s.waitFor(async () => (await count(".st-agent")) === 6);
  assert.deepEqual((await cards()).at(-1), ["New agent", "", "Use agent"]);
  await s.execute(`document.querySelector(".st-agent:last-of-type").scrollIntoView({ block: "end" }); return true;`);
  await s.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL("settings-agents-personas.png", out), await s.screenshot());
  // Back to the default for the cases after this one.
  await s.execute(`[...document.querySelectorAll('[data-agent="builtin:coder"] button')].find((b) => b.textContent === "Use agent").click(); return true;`);
  await s.waitFor(async () => stored().activeAgentId === "builtin:coder");
});

test("Launch at login writes the autostart entry, and switching it off removes it", async () => {
  const dir = join(vorn.home, "config", "autostart");
  const entries = () => (existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith(".desktop")) : []);
  await openSettings("general");
  const sw = '[role=switch][aria-label="Launch at login"]';
  await s.click(sw);
  await s.waitFor(async () => entries().length === 1 && (await s.execute(`return document.querySelector(arguments[0]).getAttribute("aria-checked");`, [sw])) === "true");
  const entry = readFileSync(join(dir, entries()[0]), "utf8");
  assert.match(entry, /^\[Desktop Entry\]/);
  assert.match(entry, /^Exec=\S*vorn/m);
  await s.click(sw);
  await s.waitFor(async () => entries().length === 0);
  // The preference is written once the plugin has answered.
  const file = join(vorn.home, "data", "com.vorn.app", "vorn-settings.json");
  await s.waitFor(async () => JSON.parse(readFileSync(file, "utf8")).autostart === false);
});

test("a provider key is saved into the Secret Service, shown masked, and removed from it", async () => {
  const key = "sk-e2e-0123456789abcdef";
  const stored = () => keyring.lookup({ target: "openai-api-key.vorn-ai", user: "openai-api-key" });
  await openSettings("models");
  await s.waitFor(async () => (await count("button.wb-btn")) > 0 && !(await text(".st-page")).includes("Loading…"));
  await s.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Add provider").click(); return true;`);
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent === "OpenAI").click(); return true;`);
  await s.waitFor(async () => (await count('input[type=password][aria-label="OpenAI API key"]')) === 1);
  await s.type('input[aria-label="OpenAI API key"]', key);
  await s.execute(`[...document.querySelectorAll(".st-card button")].find((b) => b.textContent === "Save").click(); return true;`);
  await s.waitFor(async () => (await text(".st-card .st-masked")) === "sk-e••••••••cdef");
  assert.equal(await stored(), key);
  writeFileSync(new URL("settings-models-key.png", out), await s.screenshot());
  await s.execute(`[...document.querySelectorAll(".st-card button")].find((b) => b.textContent === "Remove provider").click(); return true;`);
  await s.waitFor(async () => (await count(".st-card")) === 0);
  await s.waitFor(async () => (await stored()) === null);
});

// ---- real key presses from the X server

// Gives the main window the X keyboard focus: the visible window that bears its title.
async function focusMainWindow() {
  await s.switchTo(main);
  await s.invoke("plugin:window|close", { label: "settings" });
  await s.waitFor(async () => (await s.windowHandles()).length === 1);
  await focusWindow(s, await s.title());
}


const leaves = () => s.execute(`return [...document.querySelectorAll(".wb-tabview:not([hidden]) .wb-leaf")].map((e) => Number(e.dataset.leafId));`);

// The pane (the first one when none is named) with the focus, once its shell shows a prompt; answers
// its leaf.
async function promptPane(named) {
  const leaf = named ?? (await s.waitFor(async () => (await leaves())[0]));
  await s.waitFor(async () => /[$#%>]\s*$/.test(await term(s, "text", leaf, 50)));
  await clickIntoPane(s, leaf);
  return leaf;
}

test("real keys: Ctrl+Shift+] and [ step through the spaces and Ctrl+Shift+' toggles zen mode", async () => {
  await focusMainWindow();
  const name = () => text(".wb-space-name");
  await newSpace(s);
  await s.waitFor(async () => (await name()) === "Space 2");
  assert.equal(await count(".wb-spaces-pop"), 0);
  xdotool("key", "ctrl+shift+bracketright");
  await s.waitFor(async () => (await name()) === "Default");
  xdotool("key", "ctrl+shift+bracketleft");
  await s.waitFor(async () => (await name()) === "Space 2");
  xdotool("key", "ctrl+shift+apostrophe");
  await s.waitFor(async () => (await count(".wb-titlebar")) === 0);
  xdotool("key", "ctrl+shift+apostrophe");
  await s.waitFor(async () => (await count(".wb-titlebar")) === 1);
});

test("real keys: Ctrl+[ Ctrl+] Ctrl+_ Ctrl+Space reach the shell, and Ctrl+Shift+PageUp and PageDown move between panes", async () => {
  await focusMainWindow();
  const first = await promptPane();
  xdotool("key", "ctrl+shift+backslash");
  const second = await promptPane(await s.waitFor(async () => (await leaves()).find((id) => id !== first)));
  xdotool("type", "--delay", "20", "cat -v");
  xdotool("key", "Return");
  const id = await term(s, "sessionId", second);
  await s.waitFor(async () => (await s.invoke("pty_has_foreground_process", { id })).body === "true");
  xdotool("key", "ctrl+bracketleft", "ctrl+bracketright", "ctrl+shift+minus", "ctrl+space", "Return");
  await waitText(s, second, /^\^\[\^\]\^_\^@$/m);
  xdotool("key", "ctrl+d");
  assert.equal((await leaves()).length, 2);
  assert.equal(await focusedLeaf(s), second);
  xdotool("key", "ctrl+shift+Prior");
  await s.waitFor(async () => (await focusedLeaf(s)) === first);
  xdotool("key", "ctrl+shift+Next");
  await s.waitFor(async () => (await focusedLeaf(s)) === second);
  writeFileSync(new URL("settings-keys.png", out), await s.screenshot());
});
