// AI diff review in the real window, the model scripted by the fake model server: a file change
// waiting for approval opens an AI diff tab; Accept writes the file and the tab goes, Reject
// leaves the file as it was; plan mode queues two edits of one file into one reviewed change.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { openAssistantPanel, useFakeModel } from "../lib/assistant.mjs";
import { Key, startVorn } from "../lib/driver.mjs";

let fake;
let vorn;
let s;
let dir;
before(async () => {
  fake = await startFakeModel();
  dir = realpathSync(mkdtempSync(join(tmpdir(), "vorn-aidiff-")));
  // The folder is the space the assistant works in: its reads there ask nothing.
  vorn = await startVorn({ args: [dir] });
  s = vorn.session;
  await useFakeModel(s, fake);
  await openAssistantPanel(s);
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const out = new URL("../out/", import.meta.url);
const shot = async (name) => {
  mkdirSync(out, { recursive: true });
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
};
const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const visibleDiff = () => s.execute(`return [...document.querySelectorAll(".ai-diff")].find((e) => e.offsetParent !== null)?.dataset.status ?? null;`);

async function send(prompt) {
  await s.type(".ai-input", prompt);
  await s.type(".ai-input", Key.Enter);
}

// The floating chat window opens over the tabs when a tool waits: the person moves it aside.
async function closeMini() {
  await s.waitFor(() => exists('.ai-mini button[title="Close AI chat window"]'));
  await s.click('.ai-mini button[title="Close AI chat window"]');
  await s.waitFor(async () => !(await exists(".ai-mini")));
}

let calls = 0;
const call = (name, args) => ({ id: `call_${++calls}`, name, arguments: args });

test("a write waiting for approval opens an AI diff tab; Accept writes the file and closes it", async () => {
  const path = join(dir, "hello.ts");
  fake.queue({ toolCalls: [call("write_file", { path, content: "export const hello = 1;\nexport const world = 2;\n" })] }, { text: "Wrote it." });
  await send("write hello.ts");
  await s.waitFor(async () => (await visibleDiff()) === "pending");
  await closeMini();
  assert.equal(await text(".wb-tab-active .wb-tab-label"), "hello.ts (AI diff)");
  assert.equal(await text(".ai-diff-badge"), "Pending review");
  assert.equal(await text(".ai-diff-new"), "New file");
  assert.equal(await text(".ai-diff-path"), path);
  assert.equal(await text(".ai-diff-added"), "+2");
  await s.waitFor(async () => (await text(".ai-diff .cm-content"))?.includes("export const world = 2;"));
  await shot("aidiff-tab.png");
  // The Accept button is what the pointer finds where it is drawn.
  const r = await s.rect(".ai-diff-accept");
  assert.equal(await s.under({ x: r.cx, y: r.cy }, ".ai-diff-accept"), true);

  await s.click(".ai-diff-accept");
  await s.waitFor(async () => existsSync(path) && readFileSync(path, "utf8") === "export const hello = 1;\nexport const world = 2;\n");
  await s.waitFor(async () => !(await exists(".ai-diff")));
  await fake.waitFor((f) => f.chatRequests().length >= 2 && f.chatRequests()[1].finished);
});

test("Reject leaves the file as it was", async () => {
  const path = join(dir, "keep.txt");
  writeFileSync(path, "original\n");
  fake.queue({ toolCalls: [call("write_file", { path, content: "replaced\n" })] }, { text: "Understood." });
  await send("replace keep.txt");
  await s.waitFor(async () => (await visibleDiff()) === "pending");
  await closeMini();
  assert.equal(await text(".ai-diff-removed"), "−1");
  await s.click(".ai-diff-reject");
  await s.waitFor(async () => !(await exists(".ai-diff")));
  await fake.waitFor((f) => f.chatRequests().length >= 4 && f.chatRequests()[3].finished);
  assert.equal(readFileSync(path, "utf8"), "original\n");
});

test("plan mode: two edits of one file review as one change and both are applied", async () => {
  const path = join(dir, "plan.txt");
  writeFileSync(path, "one\ntwo\nthree\n");
  // The chat window may be open already: the last case's approval opened it.
  const title = await s.waitFor(() => s.execute(`return document.querySelector(".ai-status-btn[title*='AI chat window']")?.title ?? null;`));
  if (title.startsWith("Open")) await s.click('.ai-status-btn[title^="Open AI chat window"]');
  await s.executeAsync(`const done = arguments[0]; window.__VORN_TEST__.assistant.setPlanMode(true); done(true);`);
  await s.waitFor(async () => (await text(".ai-plan-strip"))?.includes("no edits queued"));

  fake.queue(
    {
      toolCalls: [
        call("todo_write", {
          todos: [
            { title: "Read plan.txt", status: "completed" },
            { title: "Shout its lines", status: "in_progress", description: "first and last" },
          ],
        }),
        call("read_file", { path }),
      ],
    },
    {
      toolCalls: [call("edit", { path, old_string: "one", new_string: "ONE" }), call("edit", { path, old_string: "three", new_string: "THREE" })],
    },
    { text: "Queued both." },
  );
  await send("shout the first and last lines");
  await s.waitFor(async () => (await s.execute(`return document.querySelectorAll(".ai-mini .ai-approval").length;`)) === 2);
  assert.equal(await exists(".ai-diff"), false, "plan mode opens no diff tab");
  await s.click(".ai-mini .ai-approval .ai-btn-primary");
  await s.waitFor(async () => (await s.execute(`return document.querySelectorAll(".ai-mini .ai-approval").length;`)) === 1);
  await s.click(".ai-mini .ai-approval .ai-btn-primary");
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant:last-of-type"))?.includes("Queued both."));

  await s.waitFor(async () => (await text(".ai-plan-pending")) === "1 pending change");
  // The plan the model keeps shows under the chat.
  assert.equal(await text(".ai-todos-head"), "Todos1/2");
  assert.equal(await text(".ai-todo-in_progress .ai-todo-title"), "Shout its lines");
  // Its description shows once the pointer rests on it, under the item.
  const item = await s.rect(".ai-todo-in_progress");
  await s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: Math.round(item.cx), y: Math.round(item.cy) }] }]);
  await s.waitFor(async () => (await text(".ai-todo-tip")) === "first and last");
  const tip = await s.rect(".ai-todo-tip");
  assert.ok(tip.width > 0 && tip.y >= item.y + item.height - 1, JSON.stringify({ item, tip }));
  assert.equal(await text(".ai-plan-strip .ai-plan-count"), "· 1 queued");
  assert.equal(await text(".ai-plan-name"), "plan.txt");
  assert.equal(await text(".ai-plan-added"), "+2");
  await s.click(".ai-plan-expand");
  await s.waitFor(() => exists(".ai-plan-lines"));
  assert.equal(await text(".ai-plan-lines"), "-one\n-three\n+ONE\n+THREE");
  assert.equal(readFileSync(path, "utf8"), "one\ntwo\nthree\n");
  await shot("aidiff-plan-review.png");

  await s.click(".ai-plan-apply");
  await s.waitFor(async () => !(await exists(".ai-plan-review")));
  assert.equal(readFileSync(path, "utf8"), "ONE\ntwo\nTHREE\n");
  await s.click(".ai-plan-strip button");
});

test("tool cards in the chat carry the tool's short label and where each call stands", async () => {
  writeFileSync(join(dir, "seen.txt"), "x\n");
  fake.queue(
    { toolCalls: [call("list_directory", { path: dir }), call("read_file", { path: join(dir, "missing.txt") })] },
    { toolCalls: [call("bash_run", { command: "echo hi" })] },
    { text: "Left it." },
  );
  await send("look around");
  await s.waitFor(() => exists(".ai-mini .ai-approval"));
  const card = (tool, part) => text(`.ai-mini .ai-msg-assistant:last-of-type .ai-tool[data-tool="${tool}"] .ai-tool-${part}`);
  assert.deepEqual([await card("list_directory", "label"), await card("list_directory", "state")], ["List", "done"]);
  assert.deepEqual([await card("read_file", "label"), await card("read_file", "target"), await card("read_file", "state")], ["Read", "missing.txt", "error"]);
  assert.equal(await text(".ai-mini .ai-approval-head"), "Run shell command needs approval");
  assert.equal(await text(".ai-mini .ai-approval-label"), "Runecho hiawaiting approval");
  await shot("assistant-tool-cards.png");

  await s.click(".ai-mini .ai-approval .ai-btn:not(.ai-btn-primary)");
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant:last-of-type"))?.includes("Left it."));
  assert.deepEqual([await card("bash_run", "label"), await card("bash_run", "target"), await card("bash_run", "state")], ["Run", "echo hi", "denied"]);
});
