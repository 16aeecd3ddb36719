// The workbench under real pointer and keyboard input through the driver: the tab strip, the keys
// that belong to the shell, the workbench's shortcuts from a terminal, Escape in the title bar's
// fields, command blocks, Shift shortcuts on a US layout, and the active tab kept in view.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { newSpace } from "../lib/spaces.mjs";
import { clickIntoPane, focusedLeaf, term, waitText } from "../lib/terminal.mjs";

let vorn;
let s;
const out = new URL("../out/", import.meta.url);

before(async () => {
  vorn = await startVorn();
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const stripIds = () => s.execute(`return [...document.querySelectorAll(".wb-titlebar [data-strip-tab]")].map((e) => Number(e.dataset.stripTab));`);
const activeStripId = () => s.execute(`return Number(document.querySelector(".wb-titlebar .wb-tab-active")?.dataset.stripTab ?? 0);`);
const shownTabId = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden])")?.dataset.tabId ?? 0);`);
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf-active, .wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);

// Keys typed one by one into whatever has the focus ("\n" is Enter).
function typeKeys(text) {
  const keys = [...text].map((c) => (c === "\n" ? Key.Enter : c));
  return s.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
}

async function newTab(label) {
  const before = await count(".wb-titlebar .wb-tab");
  await s.click(".wb-newtab");
  await s.waitFor(async () => (await count(".wb-menu")) === 1);
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith(arguments[0])).click(); return true;`, [label]);
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === before + 1);
}

// The shell of the active pane at its prompt (a block pane hides it).
async function promptLeaf() {
  const leaf = await s.waitFor(activeLeaf);
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.mode === "prompt" || /[$#%>]\s*$/.test(await term(s, "text", leaf, 50)));
  return leaf;
}

// The same, with the focus in its terminal.
async function readyLeaf() {
  const leaf = await promptLeaf();
  await clickIntoPane(s, leaf);
  return leaf;
}

// Where an element rests once the layout has settled (the strip scrolls a new tab into view).
async function settledRect(selector) {
  let last = null;
  return s.waitFor(async () => {
    const r = await s.rect(selector);
    const same = last && r.x === last.x && r.y === last.y && r.width === last.width;
    last = r;
    return same && r;
  });
}

test("a click activates an inactive tab and a drag moves it along the strip", async () => {
  // Wide enough for three tabs side by side: in a narrow window the strip scrolls the first one
  // out of view (how far depends on the labels, i.e. on the folder the program was started in).
  const rect = await s.cmd("GET", "/window/rect");
  await s.cmd("POST", "/window/rect", { width: Math.max(rect.width, 1280), height: rect.height });
  try {
    await clickAndDragTabs();
  } finally {
    await s.cmd("POST", "/window/rect", { width: rect.width, height: rect.height });
  }
});

async function clickAndDragTabs() {
  await newTab("Terminal");
  await newTab("Terminal");
  const [a, b, c] = await stripIds();
  assert.equal(await activeStripId(), c);

  const first = await settledRect(`[data-strip-tab="${a}"]`);
  assert.equal(await s.under({ x: first.cx, y: first.cy }, `[data-strip-tab="${a}"]`), true);
  await s.clickAt({ x: first.cx, y: first.cy });
  await s.waitFor(async () => (await activeStripId()) === a);
  assert.equal(await shownTabId(), a);
  assert.equal(await s.under({ x: first.cx, y: first.cy }, ".wb-tab-active"), true);
  // The tab hidden while its terminal was still being shown draws its terminal again.
  await s.waitFor(() => s.execute(`const h = document.querySelector(".wb-tabview:not([hidden]) .vorn-term-host"); return !!h && getComputedStyle(h).visibility === "visible";`));

  // Dragged past the middle of the last tab, the first tab goes last.
  const last = await s.rect(`[data-strip-tab="${c}"]`);
  await s.drag([
    { x: first.cx, y: first.cy },
    { x: last.x + last.width * 0.75, y: last.cy },
  ]);
  await s.waitFor(async () => (await stripIds()).join() === [b, c, a].join());
  assert.equal(await activeStripId(), a);
}

test("Escape in the title-bar search leaves the shell's next keys intact", async () => {
  const leaf = await readyLeaf();
  const box = await s.rect(".wb-search");
  await s.clickAt({ x: box.cx, y: box.cy });
  await s.waitFor(() => s.execute(`return document.activeElement?.closest(".wb-search") !== null;`));
  await s.chord(Key.Escape);
  await s.waitFor(async () => (await focusedLeaf(s)) === leaf);
  await typeKeys("echo search-$((40+2))\n");
  await waitText(s, leaf, /^search-42$/m);
});

test("New space asks for a name and a folder; its terminal opens in that folder and takes the keys", async () => {
  mkdirSync(join(vorn.home, "space-root"), { recursive: true });
  await newSpace(s, join(vorn.home, "space-root"));
  await s.waitFor(() => s.execute(`return document.querySelector(".wb-space-name")?.textContent === "Space 2";`));
  assert.equal(await count(".wb-space-dialog"), 0);
  // The new space's terminal takes the focus by itself, in the space's folder.
  const leaf = await promptLeaf();
  await s.waitFor(async () => (await focusedLeaf(s)) === leaf);
  await typeKeys("pwd; echo space-$((40+2))\n");
  await waitText(s, leaf, /\/space-root\nspace-42$/m);
});

test("with the focus in a terminal, the shell's control keys reach the shell", async () => {
  const leaf = await readyLeaf();
  const tabs = await count(".wb-titlebar .wb-tab");
  // Ctrl+E moves to the end of the line, Ctrl+W deletes a word.
  await typeKeys("echo one drop");
  await s.chord(Key.Ctrl, "w");
  await s.chord(Key.Ctrl, "a");
  await s.chord(Key.Ctrl, "e");
  await typeKeys("two-$((1+1))\n");
  await waitText(s, leaf, /^one two-2$/m);
  // Ctrl+R searches the history.
  await s.chord(Key.Ctrl, "r");
  await waitText(s, leaf, "reverse-i-search");
  await s.chord(Key.Ctrl, "g");
  // Ctrl+D ends the input of a program reading the terminal.
  // Keys typed before cat starts would be read by the shell's line editor, as in any terminal.
  await typeKeys("cat\n");
  await s.waitFor(async () => (await term(s, "leaf", leaf))?.commandRunning === true);
  await typeKeys("fed-to-cat\n");
  await waitText(s, leaf, /^fed-to-cat\nfed-to-cat$/m);
  await s.chord(Key.Ctrl, "d");
  await typeKeys("echo after-$((3+4))\n");
  await waitText(s, leaf, /^after-7$/m);
  assert.equal(await count(".wb-titlebar .wb-tab"), tabs);
  assert.equal(await count(".wb-tabview:not([hidden]) .wb-leaf"), 1);
  assert.equal(await count(".wb-dialog"), 0);
});

test("from a terminal the workbench's actions answer to Ctrl+Shift keys, as the menus show", async () => {
  await readyLeaf();
  const tabs = await count(".wb-titlebar .wb-tab");
  await s.chord(Key.Ctrl, Key.Shift, "\\");
  await s.waitFor(async () => (await count(".wb-tabview:not([hidden]) .wb-leaf")) === 2);
  await readyLeaf();
  await s.chord(Key.Ctrl, Key.Shift, "w");
  await s.waitFor(async () => (await count(".wb-tabview:not([hidden]) .wb-leaf")) === 1);
  await readyLeaf();
  await s.chord(Key.Ctrl, Key.Shift, "r");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === tabs + 1);
  await s.waitFor(() => s.execute(`return document.querySelector(".wb-chip-private")?.textContent === "Private: hidden from AI";`));

  await s.click(".wb-newtab");
  const hints = await s.execute(
    `return Object.fromEntries([...document.querySelectorAll(".wb-menu .wb-menuitem")].map((b) => [b.querySelector(".wb-menuitem-label").textContent, b.querySelector(".wb-menuitem-hint")?.textContent ?? ""]));`,
  );
  await s.chord(Key.Escape);
  assert.deepEqual(hints, {
    Terminal: "Ctrl Shift N",
    Blocks: "Ctrl Shift T",
    Privacy: "Ctrl Shift R",
    Editor: "Ctrl Shift M",
    Preview: "Ctrl Shift O",
    "Git Graph": "",
  });
});

test("Ctrl+Shift+] and [ step through the spaces and Ctrl+Shift+' toggles zen mode on a US layout", async () => {
  const name = () => s.execute(`return document.querySelector(".wb-space-name")?.textContent ?? null;`);
  assert.equal(await name(), "Space 2");
  // With Shift held a US keyboard types "}", "{" and '"' on those keys.
  await s.chord(Key.Ctrl, Key.Shift, "}");
  await s.waitFor(async () => (await name()) === "Default");
  await s.chord(Key.Ctrl, Key.Shift, "{");
  await s.waitFor(async () => (await name()) === "Space 2");
  await s.chord(Key.Ctrl, Key.Shift, '"');
  await s.waitFor(async () => (await count(".wb-titlebar")) === 0);
  assert.equal(await s.under({ x: 200, y: 10 }, ".wb-titlebar"), false);
  await s.chord(Key.Ctrl, Key.Shift, '"');
  await s.waitFor(async () => (await count(".wb-titlebar")) === 1);
});

test("Ctrl+Up and Ctrl+Down select the command blocks shown on screen", async () => {
  // The renderer that draws into the page shows its selection as elements one can measure.
  await s.writePref("terminalWebglEnabled", false);
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  await s.writePref("terminalShell", shells.find((e) => e.path.endsWith("/zsh")).path);
  await newTab("Blocks");
  // At the prompt of a block tab the keys go to its input bar.
  const leaf = await promptLeaf();
  const barReady = () =>
    s.waitFor(() => s.execute(`const a = document.activeElement; return !!a?.closest(".ib-bar") && !a.closest(".ib-row-busy");`));
  await barReady();
  await typeKeys("echo first-$((1+1))\n");
  await waitText(s, leaf, /^first-2$/m);
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.mode === "prompt");
  await barReady();
  await typeKeys("echo second-$((1+2))\n");
  await waitText(s, leaf, /^second-3$/m);
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.blocks.length === 2);
  // The rows of the pane that the selection highlight covers.
  const selectedRows = () =>
    s.execute(
      `const pane = document.querySelector('[data-leaf-id="' + arguments[0] + '"]');
       const marks = [...pane.querySelectorAll(".xterm-selection div")].map((d) => d.getBoundingClientRect()).filter((r) => r.height > 0);
       return [...pane.querySelectorAll(".xterm-rows > div")].filter((row) => {
         const r = row.getBoundingClientRect(), y = r.top + r.height / 2;
         return marks.some((m) => y > m.top && y < m.bottom);
       }).map((row) => row.textContent.trim()).filter(Boolean);`,
      [leaf],
    );
  await s.chord(Key.Ctrl, Key.ArrowUp);
  await s.waitFor(async () => (await selectedRows()).includes("second-3"));
  assert.equal((await selectedRows()).includes("first-2"), false);
  await s.chord(Key.Ctrl, Key.ArrowUp);
  await s.waitFor(async () => (await selectedRows()).includes("first-2"));
  assert.equal((await selectedRows()).includes("second-3"), false);
  await s.chord(Key.Ctrl, Key.ArrowDown);
  await s.waitFor(async () => (await selectedRows()).includes("second-3"));
  writeFileSync(new URL("workbench-blocks.png", out), await s.screenshot());
  await s.writePref("terminalWebglEnabled", true);
  await s.writePref("terminalShell", "");
});

test("the active tab stays in view after a zoom and a resize", async () => {
  for (let i = 0; i < 14; i++) await s.chord(Key.Ctrl, Key.Shift, "o");
  await s.waitFor(() => s.execute(`const el = document.querySelector(".wb-tabstrip"); return el.scrollWidth > el.clientWidth + 200;`));
  // The middle of the active tab lies inside the strip and shows that tab. (Rectangles come in the
  // zoomed page's units, points under the pointer in the window's.)
  const visible = () =>
    s.execute(`const z = parseFloat(getComputedStyle(document.querySelector(".wb-root")).zoom) || 1;
      const t = document.querySelector(".wb-titlebar .wb-tab-active").getBoundingClientRect();
      const strip = document.querySelector(".wb-tabstrip").getBoundingClientRect();
      const x = t.left + t.width / 2, y = t.top + t.height / 2;
      return x > strip.left && x < strip.right && !!document.elementFromPoint(x * z, y * z)?.closest(".wb-tab-active");`);
  await s.waitFor(visible);
  await s.writePref("zoomLevel", 1.6);
  await s.waitFor(() => s.execute("return document.documentElement.style.getPropertyValue('--app-zoom') === '1.6';"));
  await s.waitFor(visible, { timeout: 3000 });
  await s.writePref("zoomLevel", 1);
  await s.waitFor(() => s.execute("return document.documentElement.style.getPropertyValue('--app-zoom') === '1';"));
  const rect = await s.cmd("GET", "/window/rect");
  await s.cmd("POST", "/window/rect", { width: Math.round(rect.width * 0.7), height: rect.height });
  await s.waitFor(visible, { timeout: 3000 });
  await s.cmd("POST", "/window/rect", { width: rect.width, height: rect.height });
});

test("an overflowing strip shows an arrow at each edge with tabs past it, and the arrows scroll it", async () => {
  await s.waitFor(() => s.execute(`const el = document.querySelector(".wb-tabstrip"); return el.scrollWidth > el.clientWidth + 200;`));
  // An arrow counts when it is what the person sees at its place.
  const shown = (title) =>
    s.execute(
      `const b = document.querySelector('.wb-titlebar [title="' + arguments[0] + '"]');
       if (!b) return false;
       const z = parseFloat(getComputedStyle(document.querySelector(".wb-root")).zoom) || 1;
       const r = b.getBoundingClientRect();
       return document.elementFromPoint((r.left + r.width / 2) * z, (r.top + r.height / 2) * z)?.closest("button") === b;`,
      [title],
    );
  const arrows = async () => JSON.stringify([await shown("Scroll tabs left"), await shown("Scroll tabs right")]);
  const scrolled = () => s.execute(`const el = document.querySelector(".wb-tabstrip"); return [el.scrollLeft, el.scrollWidth - el.clientWidth];`);
  // Some tabs lie past an edge, and an arrow there says so.
  await s.waitFor(async () => (await arrows()) !== "[false,false]");
  // Each arrow scrolls its way until no tab lies past that edge, and then goes.
  const scrollAll = async (title) => {
    for (let i = 0; i < 40 && (await shown(title)); i++) {
      await s.click(`.wb-titlebar [title="${title}"]`);
      await new Promise((r) => setTimeout(r, 250));
    }
  };
  await scrollAll("Scroll tabs right");
  await s.waitFor(async () => (await arrows()) === "[true,false]");
  const [end, max] = await scrolled();
  assert.ok(Math.abs(end - max) <= 1, `${end} of ${max}`);
  await scrollAll("Scroll tabs left");
  await s.waitFor(async () => (await arrows()) === "[false,true]");
  assert.equal((await scrolled())[0], 0);
});
