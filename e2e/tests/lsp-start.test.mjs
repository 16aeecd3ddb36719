// How language servers start in the real window, with the fake server of the back-end tests and a
// real clangd: the question asked once per folder, a server that refuses `initialize` or dies at
// start, the chip's reason when no server can run, and a change of one server's activation.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { alive, startVorn } from "../lib/driver.mjs";
import { chooseTab, tabView } from "../lib/tabs.mjs";

const top = realpathSync(mkdtempSync(join(tmpdir(), "vorn-lsp-start-")));
// Folders outside the launch folder: one with no project marker anywhere above it, and one whose
// marker lies above the folder the program was given.
const elsewhere = realpathSync(mkdtempSync(join(tmpdir(), "vorn-lsp-elsewhere-")));
const fakeBin = resolve(new URL(".", import.meta.url).pathname, "../../tests/fake-bin");
const log = join(top, "server.log");
const project = join(top, "project");
const asked = join(top, "asked");
const refuse = join(top, "refuse");
const dies = join(top, "dies");
const lone = join(elsewhere, "lone");
const above = join(elsewhere, "above");
const home = join(top, "home");

const server = (id, name, args, ext) => ({ id, name, command: "fake-lsp", args, languages: { [ext]: ext }, rootMarkers: [".git"] });

let vorn;
let s;
before(async () => {
  for (const d of [project, asked, refuse, dies]) mkdirSync(join(d, ".git"), { recursive: true });
  writeFileSync(join(project, "a.fake"), "alpha\n");
  writeFileSync(join(project, "b.fake2"), "beta\n");
  writeFileSync(join(asked, "q.fake"), "question\n");
  writeFileSync(join(refuse, "r.refuse"), "r\n");
  writeFileSync(join(dies, "d.dies"), "d\n");
  mkdirSync(lone, { recursive: true });
  writeFileSync(join(lone, "solo.cpp"), "int main() { return 0; }\n");
  mkdirSync(join(above, "space"), { recursive: true });
  writeFileSync(join(above, "Makefile"), "all:\n");
  writeFileSync(join(above, "space", "x.cpp"), "int x() { return 1; }\n");
  writeFileSync(log, "");
  mkdirSync(home, { recursive: true });
  vorn = await startVorn({
    home,
    args: [top, join(project, "a.fake"), join(project, "b.fake2"), join(asked, "q.fake"), join(refuse, "r.refuse"), join(dies, "d.dies"), join(lone, "solo.cpp"), join(above, "space", "x.cpp")],
    env: { PATH: `${fakeBin}:${process.env.PATH}`, FAKE_LSP_LOG: log },
  });
  s = vorn.session;
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll("[data-strip-tab] .wb-tab-label")].some((l) => l.textContent === "x.cpp");`), { timeout: 30000 });
  await s.writePref("lspCustomServers", [
    server("fake", "Fake", ["protocol"], "fake"),
    server("fake2", "Second", ["protocol"], "fake2"),
    server("refuse", "Refusing", ["protocol", "refuse"], "refuse"),
    server("dies", "Dying", ["protocol", "die"], "dies"),
  ]);
});
after(async () => {
  await vorn?.stop();
  rmSync(top, { recursive: true, force: true });
  rmSync(elsewhere, { recursive: true, force: true });
});

const text = (sel) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [sel]);
const chipTitle = () => s.execute(`return document.querySelector(".lsp-chip-main")?.title ?? null;`);
const toasts = () => s.execute(`return [...document.querySelectorAll(".wb-toast")].map((t) => t.textContent);`);
const lines = () => readFileSync(log, "utf8").split("\n").filter(Boolean);
const pids = () => [...new Set(lines().map((l) => Number(l.split(" ")[0])))];
const methodsOf = (pid) => lines().filter((l) => Number(l.split(" ")[0]) === pid).map((l) => l.split(" ")[1]);
async function open(label) {
  const id = await chooseTab(s, label);
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [tabView(id)]));
  return id;
}
// The question about a folder, answered with a real click.
async function answer(folder, button) {
  await s.waitFor(async () => (await text(".wb-dialog h2")) === `Start fake-lsp in ${folder}?`);
  assert.equal(await text(".wb-dialog p"), "It may run programs from this folder.");
  const at = await s.execute(
    `const b = [...document.querySelectorAll(".wb-dialog button")].find((e) => e.textContent === arguments[0]).getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    [button],
  );
  await s.clickAt(at);
  // Gone, or the next folder's question in its place.
  await s.waitFor(async () => (await text(".wb-dialog h2")) !== `Start fake-lsp in ${folder}?`);
}
// Answers the questions as they come, one folder after another, until those given were answered;
// the other folder with a file open is refused whenever its question comes.
async function answerQuestions(wanted) {
  const left = new Map(Object.entries(wanted));
  while (left.size) {
    const title = await s.waitFor(() => text(".wb-dialog h2"));
    const folder = [...left.keys(), asked].find((f) => title === `Start fake-lsp in ${f}?`);
    assert.ok(folder, `an unexpected question: ${title}`);
    await answer(folder, left.get(folder) ?? "Don't start");
    left.delete(folder);
  }
}
async function popover() {
  await s.click(".lsp-chip-main");
  await s.waitFor(() => text(".lsp-popover"));
  const shown = { title: await text(".lsp-popover .lsp-pop-title"), text: await text(".lsp-popover .lsp-pop-text") };
  await s.click(".lsp-chip-main");
  return shown;
}

test("a server starts in a folder only once the person agreed, asked once per folder and remembered", async () => {
  await open("a.fake");
  await s.writePref("lspActivation", { fake: "enabled", fake2: "enabled" });
  await s.waitFor(() => text(".wb-dialog h2"));
  assert.deepEqual(lines(), [], "nothing runs while the question is open");
  // Every open file's folder is asked about, one after another: yes here, no to the other.
  await answerQuestions({ [project]: "Start", [asked]: "Don't start" });
  await s.waitFor(async () => (await chipTitle()) === "Language server active");
  // The same program in the same folder for another language: no second question.
  await open("b.fake2");
  await s.waitFor(async () => (await chipTitle()) === "Language server active");
  assert.equal(await text(".wb-dialog"), null);
  assert.equal(pids().length, 2);
  const settings = JSON.parse(readFileSync(join(home, "data", "com.vorn.app", "vorn-settings.json"), "utf8"));
  assert.deepEqual(settings.lspTrustedFolders, { "fake-lsp": [project] });

  // The other folder's no started nothing there, and the chip says so.
  await open("q.fake");
  await s.waitFor(async () => (await chipTitle()) === "Language server not started");
  assert.deepEqual(await popover(), { title: "Fake language server not started", text: `Not started: fake-lsp was not allowed to run in ${asked}.` });
  assert.equal(pids().length, 2);
});

test("dismissing one server leaves the editors of the other attached", async () => {
  await open("a.fake");
  const running = pids();
  assert.equal(running.length, 2);
  const before = new Map(running.map((p) => [p, methodsOf(p).length]));
  await s.writePref("lspActivation", { fake: "enabled", fake2: "dismissed" });
  const ended = await s.waitFor(async () => running.find((p) => methodsOf(p).includes("shutdown")));
  const kept = running.find((p) => p !== ended);
  await s.waitFor(async () => (await chipTitle()) === "Language server active");
  assert.deepEqual(methodsOf(kept).slice(before.get(kept)), [], "the Fake server's document was not closed and opened again");
});

test("a server that refuses initialize is stopped, and the chip says why", async () => {
  await open("r.refuse");
  await s.writePref("lspActivation", { fake: "enabled", fake2: "dismissed", refuse: "enabled" });
  await answerQuestions({ [refuse]: "Start" });
  await s.waitFor(async () => (await chipTitle()) === "Language server stopped", { timeout: 20000 });
  assert.deepEqual(await popover(), { title: "Refusing language server stopped", text: "fake-lsp: no project here" });
  const pid = pids().at(-1);
  assert.deepEqual(methodsOf(pid), ["initialize"]);
  await s.waitFor(async () => !alive(pid));
  assert.equal((await toasts()).filter((t) => t.includes("Refusing language server failed to start")).length, 1);
});

test("a server that dies at start says so once and is not started again", async () => {
  await open("d.dies");
  const starts = () => lines().filter((l) => l.endsWith(" start")).length;
  await s.writePref("lspActivation", { fake: "enabled", fake2: "dismissed", refuse: "enabled", dies: "enabled" });
  await answerQuestions({ [dies]: "Start" });
  await s.waitFor(async () => (await chipTitle()) === "Language server stopped");
  assert.deepEqual(await popover(), { title: "Dying language server stopped", text: "fake-lsp: cannot start here" });
  // Past the first restart delay: nothing more was started, and one toast said it.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(starts(), 1);
  assert.equal((await toasts()).filter((t) => t.includes("Dying language server")).length, 1);
});

test("clangd with no project root, or one above the given folder, says why it has none", async () => {
  if (!existsSync("/usr/bin/clangd")) return;
  await open("solo.cpp");
  await s.writePref("lspActivation", { clangd: "enabled" });
  await s.waitFor(async () => (await chipTitle()) === "Language server not started", { timeout: 20000 });
  assert.deepEqual(await popover(), { title: "C/C++ language server not started", text: "No project root: add compile_commands.json, CMakeLists.txt, Makefile or .clangd" });
  await open("x.cpp");
  await s.waitFor(async () => (await chipTitle()) === "Language server not started", { timeout: 20000 });
  assert.deepEqual(await popover(), { title: "C/C++ language server not started", text: `lsp: the project root ${above} lies outside the workspace's folders` });
  assert.equal(await text(".wb-dialog"), null, "no question for a folder that is refused");
  assert.equal((await toasts()).filter((t) => t.includes("C/C++")).length, 0);
});
