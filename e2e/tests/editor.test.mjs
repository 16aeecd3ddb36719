// Editor, markdown and preview tabs of the real program on a temporary folder: what is on screen and
// what lands on disk. Files open as launch files, one tab each, and are chosen in the tab strip.
import assert from "node:assert/strict";
import { closeSync, lstatSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync, ftruncateSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { chooseTab, editorText, tabIdOf, tabView } from "../lib/tabs.mjs";
import { typeInto } from "../lib/terminal.mjs";

const dir = mkdtempSync(join(tmpdir(), "vorn-editor-"));
const outside = mkdtempSync(join(tmpdir(), "vorn-editor-outside-"));
const out = new URL("../out/", import.meta.url);
const file = (name) => join(dir, name);

// A 1 x 1 red PNG.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000010000000108020000009077" +
    "53de0000000c4944415478da63f8cfc0000003010100c9fe92ef0000000049454e44ae426082",
  "hex",
);

const files = {
  "crlf.txt": "first\r\nsecond\r\nthird\r\n",
  "conflict.txt": "original\n",
  "fmt.sh": "if true;then\necho   x\nfi\n",
  "broken.sh": "if true; then\necho x\n",
  "vim.txt": "line\n",
  "README.md": "# Readme\n\nSee [the docs](https://example.com/docs) or [a file](other.md).\n\n```sh\necho hi\n```\n",
};

let vorn;
let s;
let page;
before(async () => {
  for (const [name, text] of Object.entries(files)) writeFileSync(file(name), text);
  writeFileSync(file("pic.png"), PNG);
  writeFileSync(file("secret.png"), PNG);
  // 60 MB of nothing, and 20 MB of text lines.
  const fd = openSync(file("huge.dat"), "w");
  ftruncateSync(fd, 60 * 1024 * 1024);
  closeSync(fd);
  writeFileSync(file("big.log"), "log line of text\n".repeat(Math.ceil((20 * 1024 * 1024) / 17)));
  mkdirSync(out, { recursive: true });
  page = createServer((_req, res) => res.end("<!doctype html><title>dev</title><h1 id=served>Served by the dev server</h1>"));
  await new Promise((r) => page.listen(0, "127.0.0.1", r));
  // A folder reached through a link, a link to a file outside the folder, and a folder that goes away.
  mkdirSync(file("real"));
  writeFileSync(file("real/note.txt"), "first\n");
  symlinkSync(file("real"), file("linked"));
  writeFileSync(join(outside, "rc"), "alias ll='ls -l'\n");
  symlinkSync(join(outside, "rc"), file("rc-link"));
  mkdirSync(file("gone"));
  writeFileSync(file("gone/v.txt"), "line\n");
  const order = ["crlf.txt", "conflict.txt", "fmt.sh", "broken.sh", "huge.dat", "big.log", "pic.png", "README.md", "vim.txt", "gone/v.txt"];
  vorn = await startVorn({ args: order.map(file) });
  s = vorn.session;
  await s.waitFor(async () => (await tabId("v.txt")) !== null, { timeout: 30000 });
});
after(async () => {
  await vorn?.stop();
  page?.close();
  rmSync(dir, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

const tabId = (label) => tabIdOf(s, label);
const view = tabView;
const text = (sel) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [sel]);
const shown = (id) => editorText(s, id);
const toasts = () => s.execute(`return [...document.querySelectorAll(".wb-toast")].map((t) => t.textContent);`);

// Chooses a tab in the strip as the person does; answers its id.
const open = (label) => chooseTab(s, label);
async function editorReady(id) {
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [view(id)]));
}
// Typed at the start of the document.
async function typeAtStart(id, keys) {
  await editorReady(id);
  await s.click(`${view(id)} .cm-line`);
  await s.chord(Key.Ctrl, "\uE011"); // Home of the document
  await s.type(`${view(id)} .cm-content`, keys);
}
const save = () => s.chord(Key.Ctrl, "s");

test("a CR LF file edited and saved keeps CR LF throughout", async () => {
  const id = await open("crlf.txt");
  await typeAtStart(id, "zero\uE007");
  await s.waitFor(() => s.execute(`return !!document.querySelector("[data-strip-tab] .wb-tab-dirty");`));
  await save();
  await s.waitFor(async () => readFileSync(file("crlf.txt"), "utf8").startsWith("zero"));
  assert.equal(readFileSync(file("crlf.txt"), "utf8"), "zero\r\nfirst\r\nsecond\r\nthird\r\n");
  assert.equal(await shown(id), "zero\nfirst\nsecond\nthird\n");
  writeFileSync(new URL("editor.png", out), await s.screenshot());
});

test("a file changed behind the editor is not overwritten on save: the conflict toast asks", async () => {
  const id = await open("conflict.txt");
  await typeAtStart(id, "mine ");
  writeFileSync(file("conflict.txt"), "theirs\n");
  const later = new Date(Date.now() + 5000);
  const { utimesSync } = await import("node:fs");
  utimesSync(file("conflict.txt"), later, later);
  await save();
  await s.waitFor(async () => (await toasts()).some((t) => t.includes("File changed on disk")));
  const t = (await toasts()).find((x) => x.includes("File changed on disk"));
  assert.match(t, /conflict\.txt was modified by another program while you had unsaved changes\. Overwrite to keep your version\./);
  assert.equal(readFileSync(file("conflict.txt"), "utf8"), "theirs\n");
  await s.click(".wb-toast .wb-toast-action");
  await s.waitFor(async () => readFileSync(file("conflict.txt"), "utf8") === "mine original\n");
});

test("format on save runs shfmt and shows its result; a failing formatter shows its stderr", async () => {
  assert.equal(await s.writePref("editorFormatOnSave", true), true);
  assert.equal(await s.writePref("editorFormatter", "shfmt"), true);
  const id = await open("fmt.sh");
  await typeAtStart(id, "# fmt\uE007");
  await save();
  const formatted = "# fmt\nif true; then\n\techo x\nfi\n";
  await s.waitFor(async () => readFileSync(file("fmt.sh"), "utf8") === formatted, { timeout: 20000 });
  await s.waitFor(async () => (await shown(id)) === formatted.replace(/\t/g, "\t"));
  assert.equal(await s.execute(`return !!document.querySelector("[data-strip-tab='${id}'] .wb-tab-dirty");`), false);

  const bad = await open("broken.sh");
  await typeAtStart(bad, "# x\uE007");
  await save();
  await s.waitFor(async () => (await toasts()).some((t) => t.includes("shfmt format failed")), { timeout: 20000 });
  const t = (await toasts()).find((x) => x.includes("shfmt format failed"));
  assert.match(t, /must end with "fi"/);
  assert.equal(readFileSync(file("broken.sh"), "utf8"), "# x\nif true; then\necho x\n");
  await s.writePref("editorFormatOnSave", false);
});

test("a 60 MB file shows File too large without Open anyway; a 20 MB one opens anyway", async () => {
  const huge = await open("huge.dat");
  await s.waitFor(() => text(`${view(huge)} .ed-unshown-title`));
  assert.equal(await text(`${view(huge)} .ed-unshown-title`), "File too large");
  assert.equal(await text(`${view(huge)} .ed-unshown-detail`), "60.0 MB · preview not supported");
  assert.equal(await s.execute(`return document.querySelectorAll(arguments[0] + " button").length;`, [view(huge)]), 0);

  const big = await open("big.log");
  await s.waitFor(() => text(`${view(big)} .ed-unshown-detail`));
  assert.equal(await text(`${view(big)} .ed-unshown-detail`), "20.0 MB · syntax features disabled");
  await s.click(`${view(big)} .ed-unshown button`);
  await editorReady(big);
  await s.waitFor(async () => (await shown(big)).startsWith("log line of text\nlog line of text"), { timeout: 30000 });
});

test("a PNG is shown through the media route, which refuses anything not opened for preview", async () => {
  const id = await open("pic.png");
  const img = `${view(id)} .ed-media img`;
  await s.waitFor(() => s.execute(`const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth === 1;`, [img]));
  const src = await s.execute(`return document.querySelector(arguments[0]).src;`, [img]);
  assert.match(src, /^vorn:\/\/localhost\/\.media\/[0-9a-f]{32}$/);
  const r = await s.rect(img);
  assert.equal(await s.under({ x: r.cx, y: r.cy }, ".ed-media img"), true);

  // What an address answers: "image/png" only for the granted file.
  const fetched = (url) =>
    s.executeAsync(
      `fetch(arguments[0]).then((r) => arguments[1](r.ok ? r.headers.get("content-type") : r.status), () => arguments[1]("failed"));`,
      [url],
    );
  assert.equal(await fetched(src), "image/png");
  for (const url of [
    `vorn://localhost/.media/${"0".repeat(32)}`,
    `vorn://localhost/.media/${encodeURIComponent(file("secret.png"))}`,
    `vorn://localhost/.media/../${file("secret.png")}`,
    `vorn://localhost/${file("secret.png")}`,
  ]) {
    assert.notEqual(await fetched(url), "image/png", url);
  }
});

test("a click on a link in rendered markdown leaves the page where it is", async () => {
  const id = await open("README.md");
  await s.waitFor(() => text(`${view(id)} .md-body h1`));
  await s.execute("window.__stay = 42; return true;");
  const before = await s.url();
  for (const link of ["the docs", "a file"]) {
    const idx = await s.execute(`return [...document.querySelectorAll(arguments[0] + " .md-body a")].findIndex((a) => a.textContent === arguments[1]);`, [view(id), link]);
    await s.click(`${view(id)} .md-body p a:nth-of-type(${idx + 1})`);
  }
  assert.equal(await s.execute("return window.__stay;"), 42);
  assert.equal(await s.url(), before);
  assert.equal(await text(`${view(id)} .md-body h1`), "Readme");
  assert.equal(await text(`${view(id)} .md-code-lang`), "bash");
  writeFileSync(new URL("markdown.png", out), await s.screenshot());
});

// Vim mode on, the file's tab chosen and its editor clicked into.
async function vimEditor(label) {
  assert.equal(await s.writePref("vimMode", true), true);
  const id = await open(label);
  await editorReady(id);
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-vimMode, " + arguments[0] + " .cm-fat-cursor");`, [view(id)]));
  await s.click(`${view(id)} .cm-line`);
  return id;
}

test("vim :w saves and :wq saves and closes the tab", async () => {
  const id = await vimEditor("vim.txt");
  await s.type(`${view(id)} .cm-content`, `0ivim ${Key.Escape}:w${Key.Enter}`);
  await s.waitFor(async () => readFileSync(file("vim.txt"), "utf8") === "vim line\n");
  await s.type(`${view(id)} .cm-content`, `0ione ${Key.Escape}:wq${Key.Enter}`);
  await s.waitFor(async () => readFileSync(file("vim.txt"), "utf8") === "one vim line\n");
  await s.waitFor(async () => (await tabId("vim.txt")) === null);
  await s.writePref("vimMode", false);
});

test("vim :w and :wq show a failed save, and :wq keeps the tab open", async () => {
  const id = await vimEditor("v.txt");
  await s.type(`${view(id)} .cm-content`, `0ikept ${Key.Escape}`);
  // The file's folder goes: no save can land.
  rmSync(file("gone"), { recursive: true, force: true });
  await s.type(`${view(id)} .cm-content`, `:w${Key.Enter}`);
  await s.waitFor(async () => (await toasts()).some((t) => t.includes("No such file or directory")));
  await s.execute(`for (const t of document.querySelectorAll(".wb-toast")) t.click(); return true;`);
  await s.waitFor(async () => (await toasts()).length === 0);
  await s.type(`${view(id)} .cm-content`, `:wq${Key.Enter}`);
  await s.waitFor(async () => (await toasts()).some((t) => t.includes("No such file or directory")));
  assert.notEqual(await tabId("v.txt"), null, "the tab stays open");
  assert.equal(await shown(id), "kept line\n");
  await s.writePref("vimMode", false);
});

// Opens a file from the Files panel by the path the tree shows it under.
async function openFromTree(path, folder) {
  const shownList = await s.execute(`return !!document.querySelector(".ex-list");`);
  if (!shownList) await s.click('.wb-switch[title="Files"]');
  if (folder) {
    // The tree may be drawn again as the click lands (the folder read anew): a folder left closed
    // is clicked again until its file shows.
    const row = `.ex-row[data-path="${folder}"]`;
    await s.click(row);
    await s.waitFor(async () => {
      const [open, child] = await s.execute(`return [document.querySelector(arguments[0])?.getAttribute("aria-expanded"), !!document.querySelector(arguments[1])];`, [row, `.ex-row[data-path="${path}"]`]);
      if (!child && open === "false") await s.click(row);
      return child;
    }, { timeout: 15000 });
  }
  await s.click(`.ex-row[data-path="${path}"]`);
  const label = path.split("/").pop();
  await s.waitFor(async () => (await text(".wb-tab-active .wb-tab-label")) === label);
  const id = await tabId(label);
  await editorReady(id);
  return id;
}

test("a file opened through a linked folder reloads when its file changes on disk", async () => {
  const id = await openFromTree(file("linked/note.txt"), file("linked"));
  await s.waitFor(async () => (await shown(id)) === "first\n");
  writeFileSync(file("real/note.txt"), "first\nchanged outside\n");
  await s.waitFor(async () => (await shown(id)) === "first\nchanged outside\n");
});

test("saving a linked file writes the file it points to and keeps the link", async () => {
  const id = await openFromTree(file("rc-link"));
  await typeAtStart(id, `# mine${Key.Enter}`);
  await save();
  await s.waitFor(async () => readFileSync(join(outside, "rc"), "utf8") === "# mine\nalias ll='ls -l'\n").catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(readFileSync(join(outside, "rc"), "utf8"))}, the link: ${lstatSync(file("rc-link")).isSymbolicLink()} ${readFileSync(file("rc-link"), "utf8")}`);
  });
  assert.equal(lstatSync(file("rc-link")).isSymbolicLink(), true);
});

test("a relative address in a preview tab shows an error, and the terminals keep running", async () => {
  // The first tab's terminal runs a shell; its output stays on screen throughout.
  const term = await open(await s.execute(`return document.querySelector("[data-strip-tab] .wb-tab-label").textContent;`));
  const leaf = await s.waitFor(() => s.execute(`return Number(document.querySelector(arguments[0] + " .wb-leaf")?.dataset.leafId ?? 0);`, [view(term)]));
  const paneText = () => s.execute(`return window.__VORN_TEST__?.terminal?.text(arguments[0], 200) ?? "";`, [leaf]);
  const typeTerm = async (line) => {
    await s.waitFor(() => s.execute(`return !!document.querySelector('[data-leaf-id="${leaf}"] .xterm-helper-textarea');`));
    await typeInto(s, leaf, `${line}\n`);
  };
  await typeTerm("echo alive-$((40+2))");
  await s.waitFor(async () => (await paneText()).includes("alive-42"));

  await s.click(".wb-newtab");
  await s.click(".wb-menu .wb-menuitem:nth-child(5)");
  await s.waitFor(() => s.execute(`return document.activeElement?.classList.contains("pv-address");`));
  await s.type(".wb-tabview:not([hidden]) .pv-address", `settings${Key.Enter}`);
  await s.waitFor(() => text(".wb-tabview:not([hidden]) .pv-error span"));
  assert.equal(await text(".wb-tabview:not([hidden]) .pv-error span"), "Only http:// and https:// addresses can be previewed.");
  assert.equal(await s.execute("return document.querySelectorAll('iframe').length;"), 0);

  // A real address shows the page in the frame.
  const { port } = page.address();
  await s.execute(`const i = document.querySelector(".wb-tabview:not([hidden]) .pv-address"); i.select(); return true;`);
  await s.type(".wb-tabview:not([hidden]) .pv-address", `127.0.0.1:${port}${Key.Enter}`);
  await s.waitFor(() => s.execute(`return document.querySelector(".wb-tabview:not([hidden]) iframe")?.src === arguments[0];`, [`http://127.0.0.1:${port}/`]));
  await new Promise((r) => setTimeout(r, 500));
  writeFileSync(new URL("preview.png", out), await s.screenshot());

  await open(await s.execute(`return document.querySelector("[data-strip-tab] .wb-tab-label").textContent;`));
  await typeTerm("echo still-$((6*7))");
  await s.waitFor(async () => (await paneText()).includes("still-42"));
  assert.match(await paneText(), /alive-42[\s\S]*still-42/);
});
