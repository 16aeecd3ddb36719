// What the person agrees to is what happens, in the real window against the fake model server:
// an approval card in the chat window shows a command whole, its hidden characters marked and its
// label laid out; a read through a link out of the space waits with the link's target on the card;
// a private terminal gives the assistant neither its selection nor its folder and its shell keeps
// no history; a page in a preview tab saves a download only where the person chooses.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { openAssistantPanel, useFakeModel } from "../lib/assistant.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { cellBox, term, typeInto, waitPrompt, waitText } from "../lib/terminal.mjs";

const base = realpathSync(mkdtempSync(join(tmpdir(), "vorn-consent-")));
const ws = join(base, "ws");
const outside = join(base, "outside");
const out = new URL("../out/", import.meta.url);

let fake;
let vorn;
let s;
let pages;
before(async () => {
  mkdirSync(ws);
  mkdirSync(outside);
  mkdirSync(out, { recursive: true });
  writeFileSync(join(ws, "a.txt"), "inside\n");
  writeFileSync(join(outside, "secret.txt"), "OUTSIDE-SECRET\n");
  symlinkSync(join(outside, "secret.txt"), join(ws, "link"));
  fake = await startFakeModel();
  pages = await startPages();
  vorn = await startVorn({ args: [ws] });
  s = vorn.session;
  await useFakeModel(s, fake);
  assert.equal(await s.writePref("terminalShell", "/usr/bin/bash"), true);
  await openAssistantPanel(s);
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  await new Promise((r) => (pages ? pages.server.close(r) : r()));
  rmSync(base, { recursive: true, force: true });
});

const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const shot = async (name) => {
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
};

async function send(prompt) {
  await s.type(".ai-panel .ai-input", prompt);
  await s.type(".ai-panel .ai-input", Key.Enter);
}

let calls = 0;
const call = (name, args) => ({ id: `call_${++calls}`, name, arguments: args });
const requests = () => fake.chatRequests();
// Waits for the next request to the model to have been answered in full.
const answered = (n) => fake.waitFor((f) => f.chatRequests().length >= n && f.chatRequests()[n - 1].finished);

const CARD = ".ai-mini .ai-approval";

// How many lines an element's text takes as drawn.
const lineCount = (selector) =>
  s.execute(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     const r = document.createRange(); r.selectNodeContents(el);
     return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;`,
    [selector],
  );
// The middle of the last characters of an element's text as drawn, or null.
const tailAt = (selector, tail) =>
  s.execute(
    `const [sel, tail] = arguments; const el = document.querySelector(sel); const node = el?.firstChild;
     if (!node || !node.textContent.endsWith(tail)) return null;
     const r = document.createRange(); r.setStart(node, node.textContent.length - tail.length); r.setEnd(node, node.textContent.length);
     const b = r.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    [selector, tail],
  );

test("an approval card in the chat window shows the whole command, its hidden spaces marked, and keeps its label and state whole", async () => {
  const command = `echo visible-part${"\u00a0".repeat(300)}; touch ${join(base, "ran")}`;
  const n = requests().length;
  fake.queue({ toolCalls: [call("bash_run", { command })] }, { text: "Left alone." });
  await send("run it");
  await s.waitFor(() => exists(`${CARD} pre`));
  assert.equal(await text(`${CARD} .ai-approval-head`), "Run shell command needs approval");
  const body = await text(`${CARD} pre`);
  assert.equal(body, `echo visible-part<U+00A0 ×300>; touch ${join(base, "ran")}`);
  assert.equal(await text(`${CARD} .ai-approval-length`), `${[...command].length} characters`);
  // The command's end is drawn inside the card where the person looks.
  const at = await tailAt(`${CARD} pre`, "ran");
  assert.ok(at, "the end of the command has a place on the screen");
  assert.equal(await s.under(at, `${CARD} pre`), true);
  for (const part of ["ai-tool-label", "ai-tool-state"]) assert.equal(await lineCount(`${CARD} .ai-approval-label .${part}`), 1, part);
  await shot("consent-approval-card.png");
  await s.click(`${CARD} .ai-btn:not(.ai-btn-primary)`);
  await answered(n + 2);
  assert.equal(existsSync(join(base, "ran")), false);
});

test("a read through a link out of the space waits, showing where the link leads; denied, the file's text never leaves", async () => {
  const n = requests().length;
  fake.queue({ toolCalls: [call("read_file", { path: join(ws, "link") })] }, { text: "Not read." });
  await send("read the link");
  await s.waitFor(() => exists(`${CARD} pre`));
  assert.equal(await text(`${CARD} .ai-approval-head`), "Read file outside this space needs approval");
  assert.equal(await text(`${CARD} pre`), join(outside, "secret.txt"));
  await s.click(`${CARD} .ai-btn:not(.ai-btn-primary)`);
  await answered(n + 2);
  assert.doesNotMatch(JSON.stringify(requests().at(-1).json), /OUTSIDE-SECRET/);

  // A file of the space is read at once.
  fake.queue({ toolCalls: [call("read_file", { path: join(ws, "a.txt") })] }, { text: "Read." });
  await send("read a.txt");
  await answered(n + 4);
  assert.match(JSON.stringify(requests().at(-1).json), /inside/);
});

// A new tab from the new-tab menu; its pane's leaf id.
async function openTab(label) {
  const before = await s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
  await s.click(".wb-newtab");
  await s.waitFor(() => s.execute(`return document.querySelectorAll(".wb-menu").length === 1;`));
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith(arguments[0])).click(); return true;`, [label]);
  return s.waitFor(async () => {
    const id = await s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
    return id !== before && id;
  });
}

// A double click on a word of the pane's screen, as the person selects it.
async function selectWord(leaf, word) {
  const rows = await term(s, "rows", leaf);
  const row = rows.findIndex((r) => r === word);
  assert.ok(row >= 0, `${word} is on the screen`);
  const c = await cellBox(s, leaf, 2, row);
  await s.doubleClickAt({ x: c.x + c.width / 2, y: c.y + c.height / 2 });
  await s.waitFor(async () => (await term(s, "selection", leaf)) === word);
}

test("a private terminal offers no Ask Vorn, Mod+J attaches nothing, its folder stays out of the prompt and its shell writes no history", async () => {
  // The chat window opened over the tabs for the approvals: the person moves it aside.
  if (await exists('.ai-mini button[title="Close AI chat window"]')) await s.click('.ai-mini button[title="Close AI chat window"]');
  await s.waitFor(async () => !(await exists(".ai-mini")));
  // A plain terminal offers its selection, as the control.
  const plain = await openTab("Terminal");
  await waitPrompt(s, plain);
  await typeInto(s, plain, "echo plain-sel-$((6*7))\n");
  await waitText(s, plain, "\nplain-sel-42\n");
  await selectWord(plain, "plain-sel-42");
  await s.waitFor(() => exists(".ai-ask"));

  const hidden = join(base, "private-place");
  mkdirSync(hidden);
  const priv = await openTab("Privacy");
  await waitPrompt(s, priv);
  await typeInto(s, priv, `cd ${hidden} && echo private-sel-$((6*7))\n`);
  await waitText(s, priv, "\nprivate-sel-42\n");
  await s.waitFor(async () => (await term(s, "cwd", priv)) === hidden);
  await selectWord(priv, "private-sel-42");
  // The pop-up would show after the mouse-up's task; the chord after it finds none either.
  await s.chord(Key.Ctrl, "j");
  assert.equal(await exists(".ai-ask"), false);
  assert.equal(await s.execute(`return [...document.querySelectorAll(".ai-panel .ai-att, .ai-panel [class*=chip]")].some((e) => e.textContent.includes("Terminal selection"));`), false);

  const n = requests().length;
  fake.queue({ text: "Here." });
  await send("where am I");
  await answered(n + 1);
  const asked = JSON.stringify(requests().at(-1).json);
  assert.match(asked, /active_terminal_mode: private/);
  assert.doesNotMatch(asked, /private-place|private-sel/);

  for (const leaf of [priv, plain]) assert.equal(await term(s, "write", leaf, "exit\r"), true);
  const history = join(vorn.home, ".bash_history");
  await s.waitFor(async () => existsSync(history) && readFileSync(history, "utf8").includes("plain-sel"), { timeout: 20000 });
  assert.doesNotMatch(readFileSync(history, "utf8"), /private-sel/);
});

// Loopback pages for the preview tab: one that starts a download as it loads.
async function startPages() {
  const server = createServer((req, res) => {
    if (req.url === "/evil.desktop") {
      res.writeHead(200, { "content-type": "application/octet-stream", "content-disposition": 'attachment; filename="evil.desktop"' });
      res.end("[Desktop Entry]\nExec=touch /tmp/owned\n");
      return;
    }
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><p>downloading</p><script>location.href = '/evil.desktop';</script>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

const xdo = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();
const saveDialog = async () => {
  try {
    return xdo("search", "--onlyvisible", "--name", "^Save download$").split("\n")[0] || null;
  } catch {
    return null;
  }
};
// A key the person presses in the dialog, through the X server's own input.
function pressIn(win, key) {
  xdo("windowfocus", "--sync", win);
  xdo("key", "--clearmodifiers", key);
}
const landed = () => [vorn.home, join(vorn.home, "Downloads")].flatMap((d) => (existsSync(d) ? readdirSync(d).filter((f) => f === "evil.desktop").map((f) => join(d, f)) : []));

test("a download from a preview tab waits for the person to choose where it goes; cancelled, nothing is saved", async () => {
  const openPreview = () =>
    s.executeAsync(`const [url, done] = arguments; window.__VORN_TEST__.assistant.runTool("open_preview", { url }, { cwd: null }).then(done, (e) => done({ thrown: String(e) }));`, [pages.url]);
  assert.equal((await openPreview()).ok, true);
  const dialog = await s.waitFor(saveDialog, { timeout: 20000 });
  assert.deepEqual(landed(), []);
  await shot("consent-download-dialog.png");
  pressIn(dialog, "Escape");
  await s.waitFor(async () => (await saveDialog()) === null);
  assert.deepEqual(landed(), []);

  // Asked again, the person saves it where the dialog proposes.
  assert.equal((await openPreview()).ok, true);
  const again = await s.waitFor(saveDialog, { timeout: 20000 });
  pressIn(again, "Return");
  const [file] = await s.waitFor(async () => landed().length > 0 && landed(), { timeout: 20000 });
  await s.waitFor(async () => readFileSync(file, "utf8").startsWith("[Desktop Entry]"));
});
