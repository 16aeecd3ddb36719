// The language-server client through the real back end with the fake server of the back-end tests
// in its protocol form: one server for two files of a root, versions on every change, one document
// for two tabs of one file, and a server that crashes at once given up after its third crash.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { chooseTab, tabIdOf, tabView } from "../lib/tabs.mjs";

const top = mkdtempSync(join(tmpdir(), "vorn-lsp-fake-"));
const fakeBin = resolve(new URL(".", import.meta.url).pathname, "../../tests/fake-bin");
const log = join(top, "server.log");
const project = join(top, "project");
// Inside the launch folder, which the program has authorised; its own .git makes it another root.
const broken = join(project, "broken");

let vorn;
let s;
before(async () => {
  for (const d of [project, broken]) mkdirSync(join(d, ".git"), { recursive: true });
  writeFileSync(join(project, "a.fake"), "alpha\n");
  writeFileSync(join(project, "b.fake"), "beta\n");
  writeFileSync(join(broken, "c.fake"), "CRASH\n");
  writeFileSync(log, "");
  // A saved space that holds a.fake twice: two tabs of one file.
  const home = join(top, "home");
  mkdirSync(join(home, "data", "com.vorn.app"), { recursive: true });
  const twice = { kind: "editor", path: join(project, "a.fake") };
  writeFileSync(
    join(home, "data", "com.vorn.app", "vorn-spaces.json"),
    JSON.stringify({
      spaces: [{ id: "default", name: "Default", root: project, env: { kind: "local" }, createdAt: 1, updatedAt: 1 }],
      activeId: "default",
      "state:default": { tabs: [twice, twice], activeTabIndex: 0 },
    }),
  );
  vorn = await startVorn({
    home,
    args: [join(project, "a.fake"), join(project, "b.fake")],
    env: { PATH: `${fakeBin}:${process.env.PATH}`, FAKE_LSP_LOG: log },
  });
  s = vorn.session;
  await s.waitFor(() => tabId("b.fake"), { timeout: 30000 });
  await s.writePref("lspCustomServers", [{ id: "fake", name: "Fake", command: "fake-lsp", args: ["protocol"], languages: { fake: "fake" }, rootMarkers: [".git"] }]);
  // Agreed before, for both folders: this file is about the protocol, not the question.
  await s.writePref("lspTrustedFolders", { "fake-lsp": [project, broken] });
  await s.writePref("lspActivation", { fake: "enabled" });
});
after(async () => {
  await vorn?.stop();
  rmSync(top, { recursive: true, force: true });
});

const tabId = (label) => tabIdOf(s, label);
const view = tabView;
const text = (sel) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [sel]);
async function open(label) {
  const id = await chooseTab(s, label);
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [view(id)]));
  return id;
}
// The message the pointer shows over the editor's marked range.
const pointer = (x, y) => s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x, y }] }]);
async function problem(id) {
  await pointer(1, 1);
  await s.waitFor(async () => !(await text(".cm-tooltip-lint")));
  const r = await s.waitFor(() => s.execute(`const b = document.querySelector(arguments[0] + " .cm-lintRange-error")?.getBoundingClientRect(); return b ? [b.left + b.width / 2, b.top + b.height / 2] : null;`, [view(id)]));
  await pointer(Math.round(r[0]), Math.round(r[1]));
  return s.waitFor(() => text(".cm-tooltip-lint"));
}
const methodsByPid = () => {
  const by = {};
  for (const l of readFileSync(log, "utf8").split("\n").filter(Boolean)) {
    const [pid, method] = l.split(" ");
    (by[pid] ??= []).push(method);
  }
  return by;
};

test("two files of one root share one initialised server, and each change carries the next version", async () => {
  const a = await open("a.fake");
  await s.waitFor(() => text(`${view(a)} .cm-lintRange-error`), { timeout: 20000 });
  const b = await open("b.fake");
  await s.waitFor(() => text(`${view(b)} .cm-lintRange-error`), { timeout: 20000 });
  assert.equal(await problem(b), "version 0");
  await s.waitFor(async () => Object.values(methodsByPid()).some((m) => m.filter((x) => x === "textDocument/didOpen").length === 2));
  const servers = Object.values(methodsByPid()).filter((m) => m.includes("textDocument/didOpen") && !m.includes("exit"));
  const shared = servers.find((m) => m.filter((x) => x === "textDocument/didOpen").length === 2);
  assert.deepEqual(shared.slice(0, 2), ["initialize", "initialized"]);

  await open("a.fake");
  await s.type(`${view(a)} .cm-content`, "xyz");
  await s.waitFor(async () => (await problem(a)) === "version 3", { timeout: 20000 });
  await pointer(1, 1);
  assert.equal(await text(".lsp-chip-main"), "Fake LSP");
  assert.equal(await s.execute(`return document.querySelector(".lsp-chip-main").title;`), "Language server active");
});

test("a second tab of one file joins its document: no second open, and its change continues the count with its own text", async () => {
  const ids = await s.execute(
    `return [...document.querySelectorAll("[data-strip-tab]")].filter((t) => t.querySelector(".wb-tab-label")?.textContent === "a.fake").map((t) => Number(t.dataset.stripTab));`,
  );
  assert.equal(ids.length, 2);
  const [first, second] = ids;
  await s.click(`[data-strip-tab="${second}"]`);
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content") && !document.querySelector(arguments[0]).hidden;`, [view(second)]));
  await s.type(`${view(second)} .cm-content`, "q");
  // The first tab typed three changes; this one's text (from disk, without them) goes whole as the fourth.
  await s.waitFor(async () => (await problem(second)) === "version 4", { timeout: 20000 });
  const shared = Object.values(methodsByPid()).find((m) => m.includes("textDocument/didChange") && !m.includes("exit"));
  assert.equal(shared.filter((x) => x === "textDocument/didOpen").length, 2);
  assert.equal(await text(`${view(second)} .cm-line`), "qalpha");
  await s.click(`[data-strip-tab="${first}"]`);
  assert.equal(await s.execute(`return !!document.querySelector(arguments[0] + " .cm-lintRange-error");`, [view(first)]), false);
});

test("a server that crashes at once is restarted twice, then given up with its message", async () => {
  await s.execute(`window.__VORN_TEST__.editor.open(arguments[0]); return true;`, [join(broken, "c.fake")]);
  const c = await s.waitFor(() => tabId("c.fake"));
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content") && !document.querySelector(arguments[0]).hidden;`, [view(c)]));
  await s.waitFor(() => s.execute(`return document.querySelector(".lsp-chip-main")?.title === "Language server stopped";`), { timeout: 60000 });
  const crashed = Object.values(methodsByPid()).filter((m) => m.includes("textDocument/didOpen") && !m.includes("textDocument/didChange") && m.length === 3);
  assert.equal(crashed.length, 3);
  await s.click(".lsp-chip-main");
  await s.waitFor(() => text(".lsp-popover"));
  assert.match(await text(".lsp-popover .lsp-pop-title"), /^Fake language server stopped$/);
  assert.match(await text(".lsp-popover .lsp-pop-text"), /^fake-lsp: crashed on purpose\s*$/);
  assert.equal(await s.execute(`return !!document.querySelector(arguments[0] + " .cm-lintRange-error");`, [view(c)]), false);
});
