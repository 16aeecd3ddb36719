// The command palette in the real window on a fixture tree and a seeded shell history: a command
// runs, "#" finds a line and opens it, a history entry lands at the prompt without running, files
// are found by name, and a theme and a space are picked.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { focusedLeaf, term, waitPrompt, waitText } from "../lib/terminal.mjs";

const out = new URL("../out/", import.meta.url);
const base = realpathSync(mkdtempSync(join(tmpdir(), "vorn-palette-")));
const root = join(base, "work");
const home = join(base, "home");

let vorn;
let s;

before(async () => {
  mkdirSync(join(root, "src/deep"), { recursive: true });
  mkdirSync(home);
  writeFileSync(join(root, "src/app.ts"), "import x from 'y';\n\nexport const paletteNeedle = 42;\n");
  writeFileSync(join(root, "src/deep/quartzfinder.md"), "# notes\n");
  writeFileSync(join(root, "README.md"), "nothing to see\n");
  writeFileSync(join(home, ".bash_history"), "ls -la\necho palette-hist-one\necho palette-hist-two\nls -la\n");
  vorn = await startVorn({ args: [root], home, env: { HISTFILE: join(home, ".bash_history"), SHELL: "/bin/bash" } });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop({ keepHome: true });
  rmSync(base, { recursive: true, force: true });
});

const texts = (selector) => s.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const focusedClass = () => s.execute(`return document.activeElement?.className ?? "";`);
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const highlighted = () => s.execute(`return document.querySelector(".pl-row.pl-on")?.textContent ?? null;`);

function typeKeys(text) {
  const keys = [...text].map((c) => (c === "\n" ? Key.Enter : c));
  return s.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
}
const press = (key) => typeKeys(key);

async function shot(name) {
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
}

// Opens the palette with the shortcut that works in a terminal too, the field empty and focused.
async function openPalette() {
  await s.chord(Key.Ctrl, Key.Shift, "K");
  await s.waitFor(async () => (await focusedClass()).includes("pl-input"));
}
async function closed() {
  await s.waitFor(async () => (await count(".pl-dialog")) === 0);
}
// Types into the palette and waits until the highlighted row holds the text.
async function highlight(typed, wanted) {
  await typeKeys(typed);
  try {
    await s.waitFor(async () => (await highlighted())?.includes(wanted));
  } catch {
    throw new Error(`no highlighted row with ${wanted}; rows: ${(await texts(".pl-row, .pl-message")).join(" | ")}`);
  }
}

test("a command typed into the palette runs, and stands first in its group the next time", async () => {
  await openPalette();
  assert.deepEqual((await texts(".pl-heading")).slice(0, 3), ["General", "Spaces", "Tabs"]);
  const firstOfTabs = () =>
    s.execute(`return [...document.querySelectorAll(".pl-heading")].find((e) => e.textContent === "Tabs")?.nextElementSibling?.textContent ?? null;`);
  assert.match(await firstOfTabs(), /^New terminal/);
  await shot("palette-commands.png");
  const tabs = await count(".wb-titlebar .wb-tab");
  await highlight("web prev", "New web preview");
  await press("\n");
  await closed();
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === tabs + 1);
  // The title-bar button opens it too.
  await s.click('.wb-titlebar [aria-label="Command palette"]');
  await s.waitFor(async () => (await focusedClass()).includes("pl-input"));
  assert.match(await firstOfTabs(), /^New web preview/);
  await press(Key.Escape);
  await closed();
});

test('"#" finds text in files after its pause and opens the file at the line', async () => {
  await openPalette();
  await highlight("#paletteNeedle", "src/app.ts:3");
  assert.deepEqual(await texts(".pl-heading"), ["Contents"]);
  await shot("palette-content.png");
  await press("\n");
  await closed();
  await s.waitFor(async () => (await texts(".wb-tab-active .wb-tab-label"))[0] === "app.ts");
  await s.waitFor(async () => (await texts(".cm-activeLine"))[0]?.includes("paletteNeedle"));
});

test("a history entry is typed at the prompt without Enter, the terminal taking the keys", async () => {
  // A new terminal from the palette, at its prompt.
  const tabs = await count(".wb-titlebar .wb-tab");
  await openPalette();
  await highlight("new terminal", "New terminal");
  await press("\n");
  await closed();
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === tabs + 1);
  const leaf = await s.waitFor(activeLeaf);
  await waitPrompt(s, leaf);
  // The new terminal takes the keys by itself.
  await s.waitFor(async () => (await focusedLeaf(s)) === leaf);
  await openPalette();
  // The history file holds "ls -la" twice: it is shown once.
  await highlight(">ls -la", "ls -la");
  assert.deepEqual(await texts(".pl-row"), ["ls -la"]);
  await press(Key.Escape);
  await closed();
  // Escape gives the keyboard back to the terminal it came from.
  await s.waitFor(async () => (await focusedLeaf(s)) === leaf);
  await openPalette();
  await highlight(">palette-hist", "palette-hist");
  assert.deepEqual((await texts(".pl-row")).sort(), ["echo palette-hist-one", "echo palette-hist-two"]);
  await highlight("-two", "echo palette-hist-two");
  await shot("palette-history.png");
  await press("\n");
  await closed();
  await waitText(s, leaf, /echo palette-hist-two\s*$/);
  await s.waitFor(async () => (await focusedLeaf(s)) === leaf);
  // Not run until the person presses Enter in the terminal.
  assert.doesNotMatch(await term(s, "text", leaf, 50), /^palette-hist-two$/m);
  await typeKeys("\n");
  await waitText(s, leaf, /^palette-hist-two$/m);
});

test("files are found by name from the palette and opened", async () => {
  await openPalette();
  await highlight("search files", "Search files by name");
  await press("\n");
  await closed();
  await s.waitFor(async () => (await focusedClass()).includes("ex-search-input"));
  await typeKeys("quartzfind");
  await s.waitFor(async () => (await texts(".ex-hit-name")).includes("quartzfinder.md"));
  await press("\n");
  await s.waitFor(async () => (await texts(".wb-tab-active .wb-tab-label"))[0] === "quartzfinder.md");
});

test("a theme is picked in the theme view and saved; Escape there goes back to the commands", async () => {
  await openPalette();
  await highlight("change theme", "Change theme...");
  await press("\n");
  await s.waitFor(async () => (await texts(".pl-heading"))[0] === "Themes");
  await press(Key.Escape);
  await s.waitFor(async () => (await texts(".pl-heading"))[0] === "General");
  await highlight("change theme", "Change theme...");
  await press("\n");
  await s.waitFor(async () => (await texts(".pl-heading"))[0] === "Themes");
  // The view starts on its "Back" row.
  await typeKeys("tokyo");
  await press(Key.ArrowDown);
  await s.waitFor(async () => (await highlighted()) === "Tokyo Night");
  await shot("palette-themes.png");
  await press("\n");
  await closed();
  const file = join(home, "data", "com.vorn.app", "vorn-settings.json");
  await s.waitFor(async () => existsSync(file) && JSON.parse(readFileSync(file, "utf8")).themeId === "tokyo-night");
  await openPalette();
  await highlight("change theme", "Change theme...");
  await press("\n");
  await typeKeys("tokyo");
  await press(Key.ArrowDown);
  await s.waitFor(async () => (await highlighted()) === "✓Tokyo Night");
  await press(Key.Escape);
  await press(Key.Escape);
  await closed();
});

test("a space is made and switched from the palette; the current one is disabled", async () => {
  await openPalette();
  await highlight("new space", "New Space");
  await press("\n");
  await closed();
  // The space dialog asks for its name and folder; Enter in its name takes the ones offered.
  await s.waitFor(async () => (await texts(".wb-space-dialog h2"))[0] === "New space");
  await s.waitFor(() => s.execute(`return document.activeElement?.getAttribute("aria-label") === "Name";`));
  await press("\n");
  await s.waitFor(async () => (await texts(".wb-space-name"))[0] === "Space 2");
  await openPalette();
  await highlight("switch to", "Switch to");
  assert.deepEqual(
    (await texts(".pl-row")).filter((t) => t.startsWith("Switch to")),
    ["Switch to Default", "Switch to Space 2Current space"],
  );
  await highlight("", "Switch to Default");
  await press("\n");
  await closed();
  await s.waitFor(async () => (await texts(".wb-space-name"))[0] === "Default");
});
