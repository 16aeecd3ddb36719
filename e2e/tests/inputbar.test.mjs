// The input bar of a command-block tab under zsh in the real window: a typed command makes one
// block, a failing one shows its exit state, ghost text comes from the zsh, bash and fish history
// files of the home folder, a two-line draft reaches the shell as one command, and a dropped file
// and the palette's history entry land in the bar, not in the shell's hidden line.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { inputBarReady, inputBarText, openBlockTab, pressKeys, term, waitText } from "../lib/terminal.mjs";
import { dragFromDesktop } from "../lib/xwindow.mjs";

const ArrowRight = "\uE014";
const Backspace = "\uE003";

let vorn;
let s;
let home;
let leaf;
const out = new URL("../out/", import.meta.url);

// A history in each of the three shells' files.
function writeHistories(dir) {
  writeFileSync(join(dir, ".zsh_history"), ": 1700000000:0;git status --short\n: 1700000001:0;ls\n");
  writeFileSync(join(dir, ".bash_history"), "echo from-bash-history\n");
  mkdirSync(join(dir, "data", "fish"), { recursive: true });
  writeFileSync(join(dir, "data", "fish", "fish_history"), "- cmd: echo from-fish-history\n  when: 1700000100\n");
}

const barText = () => inputBarText(s);
const ghost = () => s.execute(`return document.querySelector(".ib-bar .cm-ghost")?.textContent ?? "";`);
const blocks = () => term(s, "blocks", leaf);
const keys = (list) => pressKeys(s, list);
const typeText = (text) => keys([...text]);
const barReady = () => inputBarReady(s);

async function clearBar() {
  await s.chord(Key.Ctrl, "a");
  await keys([Backspace]);
  await s.waitFor(async () => (await barText()) === "");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "vorn-e2e-"));
  writeHistories(home);
  vorn = await startVorn({ home });
  s = vorn.session;
  mkdirSync(out, { recursive: true });
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  leaf = await openBlockTab(s, "zsh");
  await s.waitFor(async () => (await blocks())?.mode === "prompt" && (await s.execute(`return !!document.querySelector(".wb-tabview:not([hidden]) .ib-bar .cm-content");`)));
  // The bar has the keys at the prompt.
  await barReady();
});
after(async () => {
  await vorn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("ls -la typed in the bar makes one block; sh -c 'exit 2' shows exit 2", async () => {
  await typeText("ls -la");
  await keys([Key.Enter]);
  const one = await s.waitFor(async () => {
    const b = await blocks();
    return b?.mode === "prompt" && b.blocks.length === 1 && b;
  });
  assert.equal(one.blocks[0].command, "ls -la");
  assert.equal(one.blocks[0].exitCode, 0);
  assert.equal(await barText(), "");
  await waitText(s, leaf, /^total \d+/m);

  await barReady();
  await typeText("sh -c 'exit 2'");
  await keys([Key.Enter]);
  await s.waitFor(async () => (await blocks())?.blocks.length === 2 && (await blocks()).mode === "prompt");
  assert.equal((await blocks()).blocks[1].exitCode, 2);
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(".bt-exit")].some((e) => e.textContent === "exit 2");`));
  // The bar takes the keys again once the shell is back at its prompt.
  await barReady();
  writeFileSync(new URL("inputbar-blocks.png", out), await s.screenshot());
});

test("ghost text from the zsh, bash and fish history files; ArrowRight and Ctrl+F take it", async () => {
  for (const [typed, rest] of [
    ["git st", "atus --short"],
    ["echo from-b", "ash-history"],
    ["echo from-f", "ish-history"],
  ]) {
    await typeText(typed);
    await s.waitFor(async () => (await ghost()) === rest);
    if (typed === "git st") {
      writeFileSync(new URL("inputbar-ghost.png", out), await s.screenshot());
      await keys([ArrowRight]);
      assert.equal(await barText(), "git status --short");
      assert.equal(await ghost(), "");
    } else if (typed === "echo from-b") {
      // Ctrl+F takes it too: the line's keys come before the workbench's search.
      await s.chord(Key.Ctrl, "f");
      await s.waitFor(async () => (await barText()) === "echo from-bash-history");
    }
    await clearBar();
  }
});

test("a two-line draft goes to the shell as one command", async () => {
  const before = (await blocks()).blocks.length;
  await barReady();
  await typeText("echo one-$((1+1))");
  await s.chord(Key.Shift, Key.Enter);
  await typeText("echo two-$((1+2))");
  assert.equal(await barText(), "echo one-$((1+1))\necho two-$((1+2))");
  await keys([Key.Enter]);
  await waitText(s, leaf, /^two-3$/m);
  await waitText(s, leaf, /^one-2$/m);
  const b = await s.waitFor(async () => {
    const r = await blocks();
    return r?.mode === "prompt" && r.blocks.length > before && r;
  });
  // One paste: both lines run as one command, in one block.
  assert.equal(b.blocks.length, before + 1);
  writeFileSync(new URL("inputbar-multiline.png", out), await s.screenshot());
});

test("Run again sends the command as it was submitted, long and over two lines; the chip names the tab's shell", async () => {
  // The tab runs zsh while the program's own default is bash; a later choice of shell leaves it.
  const chips = () => s.execute(`return [...document.querySelectorAll(".wb-tabview:not([hidden]) .ib-chips .wb-chip")].map((c) => c.textContent);`);
  await s.waitFor(async () => (await chips()).includes("zsh"));
  assert.equal(JSON.parse((await s.invoke("pty_shell_name")).body), "bash");
  assert.equal(await s.writePref("terminalShell", ""), true);
  await new Promise((r) => setTimeout(r, 300));
  assert.ok((await chips()).includes("zsh"), `chips: ${await chips()}`);

  // The shell marks the command cut at 256 characters with its line end made a blank.
  await barReady();
  const before = (await blocks()).blocks.length;
  await typeText(`printf '%s' ${"a".repeat(300)} | wc -c`);
  await s.chord(Key.Shift, Key.Enter);
  await typeText("echo second-$((3+4))");
  await keys([Key.Enter]);
  const first = await s.waitFor(async () => {
    const r = await blocks();
    return r?.mode === "prompt" && r.blocks.length === before + 1 && r;
  });
  await barReady();
  await s.click(`.bt-bar[data-block-id="${first.blocks.at(-1).id}"] [title="Run again"]`);
  await s.waitFor(async () => {
    const r = await blocks();
    return r?.mode === "prompt" && r.blocks.length === before + 2;
  });
  const text = await term(s, "text", leaf, 400);
  assert.equal(text.match(/^\s*300$/gm)?.length, 2, text);
  assert.equal(text.match(/^second-7$/gm)?.length, 2, text);
});

test("a click on the block pane from elsewhere, and the block menu closing, give the bar the keys", async () => {
  await barReady();
  // The explorer has the keys (a click below its rows, which opens nothing); a click on the pane
  // takes them to the bar.
  const list = await s.rect(".ex-list");
  await s.clickAt({ x: list.cx, y: list.y + list.height - 4 });
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".ex-list");`));
  const pane = await s.rect(".wb-tabview:not([hidden]) .wb-leaf");
  await s.clickAt({ x: pane.cx, y: pane.y + pane.height / 3 });
  await typeText("echo via-click");
  await s.waitFor(async () => (await barText()) === "echo via-click");
  await clearBar();

  // The block menu closed by Escape hands the keys back to the bar.
  const last = (await blocks()).blocks.at(-1).id;
  await s.click(`.bt-bar[data-block-id="${last}"] [title="Block actions"]`);
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".bt-menu");`));
  await keys([Key.Escape]);
  await s.waitFor(() => s.execute(`return !document.querySelector(".bt-menu");`));
  await typeText("echo via-menu");
  await s.waitFor(async () => (await barText()) === "echo via-menu");
  await clearBar();
});

test("keys typed while a command runs and ends land in the bar, and the shell's line stays clean", async () => {
  await barReady();
  const before = (await blocks()).blocks.length;
  // Long enough that a slow machine's polling still sees it running.
  await typeText("sleep 3");
  await keys([Key.Enter]);
  await s.waitFor(async () => (await blocks())?.mode === "running");
  // Typed into the running command's terminal, which never reads them: the shell gets them at its prompt.
  await typeText("echo kept-$((2+3))");
  await s.waitFor(async () => (await blocks())?.mode === "prompt" && (await barText()) === "echo kept-$((2+3))", { timeout: 30000 });
  await barReady();
  await keys([Key.Enter]);
  await waitText(s, leaf, /^kept-5$/m);
  const b = await s.waitFor(async () => {
    const r = await blocks();
    return r?.mode === "prompt" && r.blocks.length === before + 2 && r;
  });
  // Run once, as typed: not joined to a copy left in the shell's own line.
  assert.equal(b.blocks.at(-1).command, "echo kept-$((2+3))");
  assert.equal(b.blocks.at(-1).exitCode, 0);
  assert.equal(await barText(), "");
});

test("a dropped file and the palette's history entry go into the bar; the next command runs as typed", async () => {
  await barReady();
  const file = join(home, "dropped file.txt");
  writeFileSync(file, "x\n");
  // Another program's drag onto the terminal's pane.
  const pane = await s.execute(`const r = document.querySelector(".wb-tabview:not([hidden]) .wb-leaf").getBoundingClientRect();
    return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 3) };`);
  await dragFromDesktop([file], pane);
  await s.waitFor(async () => (await barText()) === `'${file}' `);

  // The palette's history entry lands in the bar too, where the caret is.
  await s.chord(Key.Ctrl, Key.Shift, "K");
  await s.waitFor(() => s.execute(`return document.activeElement?.className.includes("pl-input");`));
  await typeText(">git status");
  await s.waitFor(() => s.execute(`return document.querySelector(".pl-row.pl-on")?.textContent.includes("git status --short") ?? false;`));
  await keys([Key.Enter]);
  await s.waitFor(async () => (await barText()) === `'${file}' git status --short`);

  // Nothing of it waits in the shell's own line: the next command runs exactly as typed.
  await clearBar();
  const before = (await blocks()).blocks.length;
  await typeText("echo clean-$((6*7))");
  await keys([Key.Enter]);
  await waitText(s, leaf, /^clean-42$/m);
  const b = await s.waitFor(async () => {
    const r = await blocks();
    return r?.mode === "prompt" && r.blocks.length === before + 1 && r;
  });
  assert.equal(b.blocks.at(-1).command, "echo clean-$((6*7))");
  assert.equal(b.blocks.at(-1).exitCode, 0);
});
