// The input bar's AI side in the real window under zsh: without a provider the bar holds only the
// shell line and the AI panel asks to connect one; with the fake model server connected, Ctrl+U
// switches to the composer, a prompt sent from the bar reaches the server and its answer shows, an
// attached file shows as a chip, and Ctrl+U switches back. The branch chip follows a branch made in
// the shell.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { openBlockTab, term } from "../lib/terminal.mjs";

let fake;
let vorn;
let s;
let home;
let leaf;
const out = new URL("../out/", import.meta.url);

const BAR = ".wb-tabview:not([hidden]) .ib-bar";
const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const barMode = () => s.execute(`return document.querySelector(arguments[0])?.dataset.mode ?? null;`, [BAR]);
// Where the keys go: the shell line, the bar's composer, or elsewhere.
const focusIn = () =>
  s.execute(`const a = document.activeElement;
    if (a?.closest(arguments[0] + " .ib-row .cm-content")) return "shell";
    if (a?.matches(arguments[0] + " .ib-composer .ai-input")) return "ai";
    return a?.className ?? null;`, [BAR]);
const blocks = () => term(s, "blocks", leaf);
const keys = (list) => s.actions([{ type: "key", id: "keyboard", actions: list.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
const shot = async (name) => {
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
};

// A command typed into the shell line and run to its end.
async function run(command) {
  const n = (await blocks()).blocks.length;
  await s.waitFor(async () => (await focusIn()) === "shell");
  await keys([...command, Key.Enter]);
  await s.waitFor(async () => {
    const b = await blocks();
    return b.mode === "prompt" && b.blocks.length > n;
  });
}

const git = (cwd, ...args) =>
  execFileSync("git", args, {
    cwd,
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@t", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@t" },
  });

before(async () => {
  fake = await startFakeModel();
  home = mkdtempSync(join(tmpdir(), "vorn-e2e-"));
  const repo = join(home, "repo");
  mkdirSync(repo);
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "notes.txt"), "notes\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "first");
  vorn = await startVorn({ home });
  s = vorn.session;
  mkdirSync(out, { recursive: true });
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && document.querySelectorAll('.wb-titlebar .wb-tab').length === 1"));
  leaf = await openBlockTab(s, "zsh");
  await s.waitFor(async () => (await blocks())?.mode === "prompt" && (await focusIn()) === "shell", { timeout: 30000 });
});
after(async () => {
  await vorn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  await fake?.close();
});

test("without a provider the bar has no switch and Ctrl+U stays in the shell; the AI panel of another tab asks to connect", async () => {
  assert.equal(await exists(`${BAR} .ib-switch`), false);
  await keys([..."echo draft"]);
  await s.chord(Key.Ctrl, "u");
  await keys(["!"]);
  assert.equal(await barMode(), "shell");
  assert.equal(await focusIn(), "shell");
  assert.equal(await text(`${BAR} .ib-row .cm-line`), "echo draft!");
  assert.equal(await exists(`${BAR} .ib-composer`), false);

  // The plain tab's AI panel, opened while a provider is usable, asks to connect one once it is gone.
  await s.writePref("lmstudioBaseURL", fake.baseURL);
  await s.writePref("lmstudioModelId", "fake-model");
  await s.waitFor(() => exists(`${BAR} .ib-switch`));
  await s.click('.wb-titlebar .wb-tab:first-of-type');
  await s.waitFor(() => exists('.ai-status-btn[title^="Open AI agent"]'));
  await s.click('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-input"));
  await s.writePref("lmstudioBaseURL", "");
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-connect"));
  assert.match(await text(".ai-connect"), /^Connect any AI provider \(or use local models\)/);
  // Back in the block tab: the panel steps aside, and the bar lost its switch with the provider.
  await s.click('.wb-titlebar .wb-tab:last-of-type');
  await s.waitFor(async () => (await exists(".ai-panel[hidden]")) && !(await exists(`${BAR} .ib-switch`)));
  await s.click('.ai-status-btn[title^="Close AI agent"]').catch(() => {});
});

test("Ctrl+U switches to AI; a prompt sent from the bar reaches the model and its answer shows; Ctrl+U goes back", async () => {
  await s.writePref("lmstudioBaseURL", fake.baseURL);
  await s.writePref("lmstudioModelId", "fake-model");
  await s.writePref("defaultModelId", "lmstudio-local");
  await s.waitFor(() => exists(`${BAR} .ib-switch`));
  await s.click(`${BAR} .ib-row .cm-content`);
  await s.waitFor(async () => (await focusIn()) === "shell");
  await s.chord(Key.Ctrl, "u");
  await s.waitFor(async () => (await barMode()) === "ai" && (await focusIn()) === "ai");
  assert.equal(await s.execute(`return document.querySelector(arguments[0] + " .ib-row").hidden;`, [BAR]), true);
  assert.equal(await text(`${BAR} .ib-switch-btn[aria-selected=true]`), "AI");

  // A file attached to the composer shows as a chip in the bar's first row.
  await s.execute(`window.dispatchEvent(new CustomEvent("vorn:ai-attach-file", { detail: arguments[0] })); return true;`, [join(home, "repo", "notes.txt")]);
  await s.waitFor(async () => (await text(`${BAR} .ib-chips .ai-chip`))?.startsWith("notes.txt"));
  assert.equal(await exists(".ai-panel .ai-chip"), false);

  const before = fake.chatRequests().length;
  fake.queue({ text: ["Answer ", "from the bar's model."] });
  await keys([..."hello from the bar", Key.Enter]);
  const req = await fake.waitFor((f) => f.chatRequests().length > before && f.chatRequests()[before]);
  const last = req.json.messages.at(-1);
  assert.match(JSON.stringify(last.content), /hello from the bar/);
  assert.match(JSON.stringify(last.content), /notes\.txt/);
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant"))?.includes("from the bar's model."));
  assert.match(await text(".ai-mini .ai-msg-user"), /hello from the bar/);
  await s.waitFor(async () => (await s.execute(`return document.querySelector(arguments[0] + " .ai-input").value;`, [BAR])) === "");
  await shot("inputbar-ai.png");

  // Back to the shell: the draft of the first case is still there.
  await s.click(`${BAR} .ai-input`);
  await s.waitFor(async () => (await focusIn()) === "ai");
  await s.chord(Key.Ctrl, "u");
  await s.waitFor(async () => (await barMode()) === "shell" && (await focusIn()) === "shell");
  assert.equal(await text(`${BAR} .ib-row .cm-line`), "echo draft!");
  // The composer stays mounted, hidden, with its state.
  assert.equal(await s.execute(`return document.querySelector(arguments[0] + " .ib-composer").hidden;`, [BAR]), true);
  await s.chord(Key.Ctrl, "a");
  await keys(["\uE003"]);
});

test("the branch chip follows git checkout -b in the shell", async () => {
  await run(`cd ${join(home, "repo")}`);
  await s.waitFor(async () => (await text(`${BAR} .ib-chip-branch`)) === "main");
  await run("git checkout -q -b feature-x");
  await s.waitFor(async () => (await text(`${BAR} .ib-chip-branch`)) === "feature-x");
  assert.equal(await s.execute(`return document.querySelector(arguments[0] + " .ib-chip-branch").title;`, [BAR]), "Branch: feature-x");
  await shot("inputbar-branch.png");
});
