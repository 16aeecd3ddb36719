// Themes in the real windows: a theme picked in the settings window recolours the main window's
// terminal, editor, diff tabs and rendered markdown at once, and the pick survives as the
// first-paint copy; screenshots of the themes go to e2e/out/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { deflateSync } from "node:zlib";

import { openSettings, startVorn } from "../lib/driver.mjs";
import { hasRun, waitOnScreen } from "../lib/screen.mjs";
import { dragFromDesktop } from "../lib/xwindow.mjs";

let vorn;
let s;
let main;
const out = new URL("../out/", import.meta.url);
const dir = mkdtempSync(join(tmpdir(), "vorn-themes-"));
const file = join(dir, "sample.js");
const git = (...args) => execFileSync("git", ["-c", "user.name=Test Person", "-c", "user.email=test@example.org", "-c", "commit.gpgsign=false", ...args], { cwd: dir, stdio: "pipe" });

before(async () => {
  writeFileSync(file, "// sample\nexport function greet(name) {\n  return `hello ${name}`;\n}\n");
  // The folder is a repository with one changed file, for a source-control diff tab.
  writeFileSync(join(dir, "changed.js"), "const a = 1;\n");
  git("init", "-q", "-b", "main");
  git("add", "changed.js");
  git("commit", "-q", "-m", "first");
  writeFileSync(join(dir, "changed.js"), "const a = 2;\nconst b = 3;\n");
  writeFileSync(join(dir, "notes.md"), "# Notes\n\n```js\nconst answer = 42;\n```\n");
  vorn = await startVorn({ args: [dir] });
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

const near = (rgb, want, tolerance = 10) => rgb.every((v, k) => Math.abs(v - want[k]) <= tolerance);

test("the terminal's overview ruler is drawn in the theme's border colour, not as a bright line", async () => {
  await s.switchTo(main);
  const ruler = await s.waitFor(() => s.rect(".wb-tabview:not([hidden]) .xterm-decoration-overview-ruler"));
  const border = await s.execute(`const p = document.createElement("div"); p.style.color = "var(--border)"; document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c.match(/\\d+/g).slice(0, 3).map(Number);`);
  const img = await s.pixels();
  const column = [0.25, 0.5, 0.75].map((f) => img.at(ruler.x, ruler.y + ruler.height * f));
  assert.ok(column.every((px) => near(px, border)), `ruler border ${JSON.stringify(column)}, theme border ${border}`);
});

test("a dark-only theme picked while the mode follows the system makes the settings window dark, its headings readable", async () => {
  assert.equal(await s.writePref("theme", "system"), true);
  try {
    await pick("dracula");
    const heading = await s.rect(".st-page-head h1");
    await waitOnScreen(
      (img) => near(img.at(heading.x + heading.width + 60, heading.y + heading.height / 2), [40, 42, 54]) && hasRun(img, heading, [248, 248, 242], 3, { tolerance: 40 }),
      { which: "settings", what: "the settings page in Dracula", timeout: 3000 },
    );
  } finally {
    assert.equal(await s.writePref("theme", "dark"), true);
    assert.equal(await s.writePref("themeId", "vorn-default"), true);
  }
});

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

// The computed colour of the first element under the selector in the main window.
const computed = (selector, property) =>
  s.execute(`const el = document.querySelector(arguments[0]); return el ? getComputedStyle(el)[arguments[1]] : null;`, [selector, property]);

test("diff tabs and a rendered markdown tab follow a theme change while they are open", async () => {
  await pick("dracula");
  await s.switchTo(main);
  // A source-control diff tab, opened from the panel as a person does.
  await s.click('.wb-switch[title="Source Control"]');
  await s.waitFor(() => s.execute(`return !!document.querySelector('.scm-row[data-path="changed.js"] .scm-name');`));
  await s.click('.scm-row[data-path="changed.js"] .scm-name');
  const gitDiff = ".scm-merge .cm-mergeViewEditor:last-child .cm-editor";
  await s.waitFor(() => computed(gitDiff, "backgroundColor"));
  // An AI diff tab, as the review opens it.
  await s.execute("window.__VORN_TEST__.assistant.openDiffTab(arguments[0]); return true;", [
    { path: join(dir, "changed.js"), originalContent: "const a = 1;\n", proposedContent: "const a = 4;\n", approvalId: "theme-review", isNewFile: false },
  ]);
  const aiDiff = '[data-approval-id="theme-review"] .cm-editor';
  await s.waitFor(() => computed(aiDiff, "backgroundColor"));
  // The markdown file rendered, its code block coloured.
  await s.execute("return window.__VORN_TEST__.editor.open(arguments[0]);", [join(dir, "notes.md")]);
  const keyword = ".md-body .md-code .tok-keyword";
  await s.waitFor(() => computed(keyword, "color"));

  const colours = async () => ({
    gitDiff: await computed(gitDiff, "backgroundColor"),
    aiDiff: await computed(aiDiff, "backgroundColor"),
    markdownKeyword: await computed(keyword, "color"),
  });
  const dracula = { gitDiff: "rgb(40, 42, 54)", aiDiff: "rgb(40, 42, 54)", markdownKeyword: "rgb(255, 121, 198)" };
  await s.waitFor(async () => JSON.stringify(await colours()) === JSON.stringify(dracula));

  await pick("nord");
  await s.switchTo(main);
  const nord = { gitDiff: "rgb(46, 52, 64)", aiDiff: "rgb(46, 52, 64)", markdownKeyword: "rgb(129, 161, 193)" };
  // On a timeout the comparison shows which of them stayed behind.
  await s.waitFor(async () => JSON.stringify(await colours()) === JSON.stringify(nord)).catch(async () => assert.deepEqual(await colours(), nord));
  // What the person sees: the markdown tab in front, then the source-control diff.
  await s.executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));");
  writeFileSync(new URL("themes-nord-markdown.png", out), await s.screenshot());
  const diffTab = await s.execute(`return document.querySelector(".scm-merge")?.closest("[data-tab-id]")?.dataset.tabId ?? null;`);
  await s.click(`[data-strip-tab="${diffTab}"]`);
  await s.waitFor(async () => (await colourIn(gitDiff)) === "#2e3440");
  writeFileSync(new URL("themes-nord-diff.png", out), await s.screenshot());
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

// A PNG of random pixels (so it cannot shrink), stored without compression.
function noisePng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type, "latin1"), body]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(tb));
    return Buffer.concat([len, tb, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), randomBytes(width * 4));
  const idat = deflateSync(Buffer.concat(rows), { level: 0 });
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", idat), chunk("IEND", Buffer.alloc(0))]);
}

test("a 12 MB PNG background is stored as a JPEG of at most 2560 px and drawn over the main window; a 12 MB GIF is refused", async () => {
  const png = join(dir, "big.png");
  writeFileSync(png, noisePng(3200, 1000));
  assert.ok(statSync(png).size > 12 * 1024 * 1024);
  const gif = join(dir, "big.gif");
  writeFileSync(gif, Buffer.concat([Buffer.from("GIF89a"), randomBytes(12 * 1024 * 1024)]));

  await openThemes();
  await s.execute(`document.querySelector('[data-testid="background-import"]').hidden = false; return true;`);
  await s.type('[data-testid="background-import"]', gif);
  await s.waitFor(async () => /^Animated images are limited to 10 MB to keep things smooth\. This one is 12\.0 MB\.$/.test(await s.execute(`return document.querySelector(".st-section [role=alert]")?.textContent ?? "";`)));

  await s.type('[data-testid="background-import"]', png);
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent === "Replace image");`), { timeout: 60000 });
  await s.switchTo(main);
  await s.waitFor(() => s.execute(`const i = document.querySelector('[data-testid="background-layer"]'); return !!i && i.complete && i.naturalWidth > 0 && getComputedStyle(i).opacity === "0.25";`));
  const layer = await s.execute(
    `const i = document.querySelector('[data-testid="background-layer"]'); const st = getComputedStyle(i);
     return { w: i.naturalWidth, h: i.naturalHeight, z: st.zIndex, pointer: st.pointerEvents, opacity: Number(st.opacity) };`,
  );
  assert.deepEqual(layer, { w: 2560, h: 800, z: "2147483646", pointer: "none", opacity: 0.25 });
  const type = await s.executeAsync(
    `const done = arguments[0]; const id = localStorage.getItem("vorn-ui-bg-image-shadow");
     const req = indexedDB.open("vorn-bg-images", 1);
     req.onsuccess = () => { const g = req.result.transaction("images").objectStore("images").get(id); g.onsuccess = () => done(g.result?.type ?? null); };`,
  );
  assert.equal(type, "image/jpeg");
  writeFileSync(new URL("themes-background.png", out), await s.screenshot());
});

// A drag from the desktop onto the middle of an element of the settings window.
async function dropFromDesktop(file, selector) {
  const r = await s.waitFor(() => s.rect(selector));
  const win = await s.execute("return { x: window.screenX, y: window.screenY };");
  await dragFromDesktop([file], { x: Math.round(win.x + r.cx), y: Math.round(win.y + r.cy) }, { x: 1000, y: 900 });
}

test("a theme file and an image dropped from the desktop onto the Themes tab are taken in", async () => {
  const themeFile = join(dir, "dropped.vorn-theme");
  writeFileSync(themeFile, JSON.stringify({ id: "dropped-theme", name: "Dropped", variants: { dark: { colors: { background: "#123456" } } } }));
  await openThemes();
  await dropFromDesktop(themeFile, ".th-grid");
  await s.waitFor(() => s.execute(`return !!document.querySelector('[data-theme-id="dropped-theme"].st-on');`));

  const before = await s.execute("return localStorage.getItem('vorn-ui-bg-image-shadow');");
  const png = join(dir, "small.png");
  writeFileSync(png, noisePng(64, 48));
  await s.execute(`document.querySelector('[data-testid="background-import"]').closest(".th-drop").scrollIntoView(); return true;`);
  await dropFromDesktop(png, '.th-drop:has([data-testid="background-import"])');
  await s.waitFor(async () => {
    const id = await s.execute("return localStorage.getItem('vorn-ui-bg-image-shadow');");
    return id !== null && id !== before;
  });
});
