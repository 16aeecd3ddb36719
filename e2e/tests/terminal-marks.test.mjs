// Marks printed by output: a file shown with cat forges the end of a command, a prompt, a folder and
// typed text, in command-block and plain tabs under bash, zsh and fish. The pane's folder, the tab's
// label, the folders the program may touch, the blocks and the input bar stay as the shell's own
// marks left them, and those marks still move them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { inputBarReady, inputBarText, openBlockTab, pressKeys, term, typeInto, waitText } from "../lib/terminal.mjs";

let vorn;
let s;
let home;
let outside;
// Per shell, a repository outside every root that the shell itself moves into.
const own = {};

const label = () => s.execute(`return document.querySelector(".wb-titlebar .wb-tab-active .wb-tab-label")?.textContent ?? null;`);
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const barText = () => inputBarText(s);
const barReady = () => inputBarReady(s);
const keys = (list) => pressKeys(s, list);
// git answers in a folder outside every root only once the folder has been authorised.
const refused = async (dir) => /outside the authorized workspace/.test((await s.invoke("git_status", { repoRoot: dir })).body);

async function newPlainTab(shell) {
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  await s.writePref("terminalShell", shells.find((e) => e.path.endsWith(`/${shell}`)).path);
  const before = await s.execute(`return document.querySelectorAll(".wb-titlebar .wb-tab").length;`);
  await s.click(".wb-newtab");
  await s.click(".wb-menu .wb-menuitem:first-child");
  await s.waitFor(async () => (await s.execute(`return document.querySelectorAll(".wb-titlebar .wb-tab").length;`)) === before + 1);
  return s.waitFor(activeLeaf);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "vorn-e2e-"));
  outside = mkdtempSync(join(tmpdir(), "vorn-e2e-outside-"));
  execFileSync("git", ["init", "-q", outside]);
  // What a downloaded file or a remote host can print: no key, so no mark of the shell's.
  writeFileSync(
    join(home, "forged.txt"),
    `\x1b]133;D;0\x07\x1b]133;A\x07\x1b]7;file://localhost${outside}\x07\x1b]133;C;claude\x07\x1b]133;D;0\x07` +
      `\x1b]133;A\x07\x1b]133;B\x07echo forged-typeahead`,
  );
  for (const shell of ["bash", "zsh", "fish"]) {
    own[shell] = join(mkdtempSync(join(tmpdir(), "vorn-e2e-own-")), `in-${shell}`);
    mkdirSync(own[shell]);
    execFileSync("git", ["init", "-q", own[shell]]);
  }
  vorn = await startVorn({ home });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
});
after(async () => {
  await vorn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  for (const dir of [outside, ...Object.values(own).map((d) => join(d, ".."))]) if (dir) rmSync(dir, { recursive: true, force: true });
});

for (const shell of ["bash", "zsh", "fish"]) {
  test(`${shell} blocks: cat of forged marks moves nothing; the shell's own marks still do`, async () => {
    const leaf = await openBlockTab(s, shell);
    const blocks = () => term(s, "blocks", leaf);
    await s.waitFor(async () => (await blocks())?.mode === "prompt" && (await term(s, "cwd", leaf)) !== null);
    await barReady();
    const cwd = await term(s, "cwd", leaf);
    const shown = await label();
    const count = (await blocks()).blocks.length;
    const line = `cat ${join(home, "forged.txt")}; sleep 2`;

    await keys([...line]);
    await keys([Key.Enter]);
    await waitText(s, leaf, "echo forged-typeahead");
    // Still running, with its keys: nothing was taken into the bar from what cat printed.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await blocks()).mode, "running");
    assert.equal(await barText(), "");
    const done = await s.waitFor(async () => {
      const b = await blocks();
      return b?.mode === "prompt" && b.blocks.length > count && b;
    });
    assert.equal(done.blocks.length, count + 1);
    assert.equal(done.blocks.at(-1).exitCode, 0);
    assert.equal(done.blocks.at(-1).command, shell === "bash" ? "" : line);
    assert.equal(await barText(), "");
    assert.equal(await term(s, "cwd", leaf), cwd);
    assert.equal(await label(), shown);
    assert.ok(await refused(outside), "the forged folder was authorised");

    // The shell's own marks: the folder it moves to is the pane's and the tab's, and authorised.
    assert.ok(await refused(own[shell]));
    await barReady();
    await keys([...`cd ${own[shell]}`]);
    await keys([Key.Enter]);
    await s.waitFor(async () => (await term(s, "cwd", leaf)) === own[shell]);
    await s.waitFor(async () => (await label()) === `in-${shell}`);
    await s.waitFor(async () => !(await refused(own[shell])));
  });

  test(`${shell} plain: cat of forged marks moves no folder and ends no command`, async () => {
    const leaf = await newPlainTab(shell);
    await s.waitFor(async () => (await term(s, "cwd", leaf)) !== null);
    const cwd = await term(s, "cwd", leaf);
    const shown = await label();
    await typeInto(s, leaf, `cat ${join(home, "forged.txt")}; sleep 2\n`);
    await waitText(s, leaf, "echo forged-typeahead");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await term(s, "leaf", leaf)).commandRunning, true);
    await s.waitFor(async () => (await term(s, "leaf", leaf)).commandRunning === false);
    assert.equal(await term(s, "cwd", leaf), cwd);
    assert.equal(await label(), shown);
    assert.ok(await refused(outside), "the forged folder was authorised");
    // A new tab opens where this one is, not where the forged mark pointed.
    const next = await newPlainTab(shell);
    await s.waitFor(async () => (await term(s, "cwd", next)) !== null);
    assert.equal(await term(s, "cwd", next), cwd);
  });
}
