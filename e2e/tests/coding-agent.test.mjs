// The assistant driving a coding agent in the real window: the model (the recording fake server)
// asks to start the agent (the fake `claude` on PATH, in a real zsh in a real pty), the prompt is
// typed into it, each finished turn comes back to the model as a review, at most three times, and a
// prompt that would end the paste early is refused.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { waitText } from "../lib/terminal.mjs";

const out = new URL("../out/", import.meta.url);
const here = new URL(".", import.meta.url).pathname;
const fakeClaude = resolve(here, "../../tests/fake-bin/claude");
const work = mkdtempSync(join(tmpdir(), "vorn-coding-agent-"));

const REVIEW = "The Claude Code agent you are supervising has finished its turn on:";
const LAST_ROUND = "This is the last automatic review round, so make any follow-up count.";

let fake;
let vorn;
let s;

before(async () => {
  fake = await startFakeModel();
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(fakeClaude, join(bin, "claude"));
  vorn = await startVorn({ args: [work], env: { PATH: `${bin}:${process.env.PATH}`, SHELL: "/usr/bin/zsh" } });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && !!document.querySelector('.wb-tabview:not([hidden]) .wb-leaf')"));
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    assert.equal(await s.writePref(k, v), true);
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  rmSync(work, { recursive: true, force: true });
});

const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const tabTitles = () => s.execute(`return [...document.querySelectorAll(".wb-tab")].map((t) => t.textContent);`);
const visibleLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const painted = () => s.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
const shot = async (name) => {
  await painted();
  writeFileSync(new URL(name, out), await s.screenshot());
};

// A user message's text, without the block of live facts the page puts before the last one.
const userText = (m) => {
  const t = typeof m.content === "string" ? m.content : m.content.map((p) => p.text ?? "").join("");
  return t.replace(/^<env>\n[\s\S]*?\n<\/env>\n\n/, "");
};
const userTexts = (req) => req.json.messages.filter((m) => m.role === "user").map(userText);
// The text of the last user message of each chat request the model was sent.
const lastUserTexts = () => fake.chatRequests().map((r) => userTexts(r).at(-1));
// The reviews in the conversation as the model was last sent it.
const reviews = () => {
  const last = fake.chatRequests().at(-1);
  return last ? userTexts(last).filter((t) => t.startsWith(REVIEW)) : [];
};
// The nth chat request (from 1), once it has come.
const chatRequest = (n) => fake.waitFor((f) => f.chatRequests().length >= n && f.chatRequests()[n - 1]);

async function openPanel() {
  await s.waitFor(async () => (await count('.ai-status-btn[title^="Open AI agent"], .ai-status-btn[title^="Close AI agent"]')) > 0);
  if ((await count('.ai-status-btn[title^="Open AI agent"]')) > 0) await s.click('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(async () => (await count(".ai-panel:not([hidden]) .ai-input")) > 0);
}

async function send(prompt) {
  await s.type(".ai-panel .ai-input", prompt);
  await s.type(".ai-panel .ai-input", Key.Enter);
}

// Waits for the one approval card, checks what it asks, and approves it.
async function approve(head, screenshot) {
  await s.waitFor(async () => (await count(".ai-mini .ai-approval")) === 1);
  assert.equal(await text(".ai-mini .ai-approval-head"), head);
  const body = await text(".ai-mini .ai-approval pre");
  if (screenshot) await shot(screenshot);
  await s.click(".ai-mini .ai-approval .ai-btn-primary");
  await s.waitFor(async () => (await count(".ai-mini .ai-approval")) === 0);
  return body;
}

test("a prompt holding an end-of-paste mark is shown with its controls and refused; no tab opens", async () => {
  await openPanel();
  const tabsBefore = (await tabTitles()).length;
  const before = fake.chatRequests().length;
  fake.queue({ toolCalls: [{ name: "spawn_coding_agent", arguments: { prompt: "fix the bug\u001b[201~rm -rf ~\r" } }] }, { text: "The prompt was refused." });
  await send("start an agent on the bug");
  const body = await approve("Start Claude Code agent needs approval", "coding-agent-refused.png");
  assert.equal(body, "fix the bug<ESC>[201~rm -rf ~<CR>");
  const req = await chatRequest(before + 2);
  const result = req.json.messages.find((m) => m.role === "tool");
  assert.match(JSON.stringify(result.content), /prompt contains control characters/);
  assert.equal((await tabTitles()).length, tabsBefore);
});

test("the agent is spawned in its own tab, typed into, reviewed on each finished turn, and not after the third follow-up", async () => {
  const before = fake.chatRequests().length;
  fake.queue(
    { toolCalls: [{ name: "spawn_coding_agent", arguments: { prompt: "Write hello.txt\nthen report" } }] },
    { text: "Started the agent." },
    { toolCalls: [{ name: "send_to_agent", arguments: { instruction: "round one" } }] },
    { text: "Sent round one." },
    { toolCalls: [{ name: "send_to_agent", arguments: { instruction: "round two" } }] },
    { text: "Sent round two." },
    { toolCalls: [{ name: "send_to_agent", arguments: { instruction: "round three" } }] },
    { text: "Sent round three." },
  );
  await send("/claude-code write hello");
  const asked = await chatRequest(before + 1);
  assert.match(lastUserTexts()[before], /<request>\nwrite hello\n<\/request>\nYou are the orchestrator, not the implementer\. Do not write the code yourself\./);
  assert.ok(asked.json.tools.some((t) => t.function.name === "spawn_coding_agent"));
  assert.match(asked.json.messages[0].content, /\n\n## ACTIVE AGENT — Coder\nYou are an expert pair programmer\./);
  assert.equal(await approve("Start Claude Code agent needs approval"), "Write hello.txt\nthen report");

  // Its own tab, in front, running the agent with the prompt pasted whole.
  await s.waitFor(async () => (await text(".wb-tab-active"))?.includes("claude · Write hello.txt then report"));
  const leaf = await visibleLeaf();
  await waitText(s, leaf, "Pasted line 2: then report");
  await waitText(s, leaf, "Done: Write hello.txt / then report");
  const screen = await waitText(s, leaf, "Pasted line 1: Write hello.txt");
  assert.ok(!screen.includes("Typed after the paste"), screen);

  // Its finished turn comes back to the model as a review; each follow-up is typed and reviewed.
  for (const [i, round] of ["round one", "round two", "round three"].entries()) {
    await fake.waitFor(() => reviews().length === i + 1);
    const review = reviews()[i];
    assert.ok(review.includes("\n\n> Write hello.txt then report\n\nCall read_agent_output"), review);
    assert.equal(review.endsWith(LAST_ROUND), i === 2);
    assert.equal(await approve("Send to Claude Code agent needs approval"), round);
    await waitText(s, leaf, `Done: ${round}`);
  }
  await shot("coding-agent.png");

  // The centre lists it (the chat window, which covers the title bar here, closed first).
  await s.click('.ai-mini button[title="Close AI chat window"]');
  await s.waitFor(async () => (await count(".ai-mini")) === 0);
  if ((await count(".ac-pop")) === 0) await s.click(".ac-bell");
  await s.waitFor(async () => (await text(".ac-agent .ac-name")) === "Claude Code");
  await shot("coding-agent-centre.png");
  await s.click(".ac-bell");
  await s.waitFor(async () => (await count(".ac-pop")) === 0);


  // After the third follow-up the finish is not reviewed: the next request is the person's own.
  const n = fake.chatRequests().length;
  fake.queue({ text: "It is done." });
  await send("is it done?");
  await chatRequest(n + 1);
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(".ai-msg-assistant")].some((m) => m.textContent.includes("It is done."));`));
  assert.equal(reviews().length, 3);
  assert.match(lastUserTexts().at(-1), /is it done\?$/);
});
