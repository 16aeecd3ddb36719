// The assistant in the real window: a local endpoint pointed at the fake model server through the
// back end's proxy, an answer streamed into the chat window, Stop ending the request at the server,
// a slash command, sessions kept across a restart, voice from WebKit's mock microphone, and a key
// saved and deleted in the real secret service.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { startKeyring } from "../lib/keyring.mjs";

let fake;
let vorn;
let home;
before(async () => {
  fake = await startFakeModel();
});
after(async () => {
  await vorn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  await fake?.close();
});

const out = new URL("../out/", import.meta.url);
const shot = async (s, name) => {
  mkdirSync(out, { recursive: true });
  // The screenshot is of the last painted frame: let the page paint what its DOM holds first.
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
};
const text = (s, selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const exists = (s, selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const attr = (s, selector, name) => s.execute(`return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null;`, [selector, name]);

async function useLocalEndpoint(s) {
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    assert.equal(await s.writePref(k, v), true);
}

async function openPanel(s) {
  await s.waitFor(() => exists(s, '.ai-status-btn[title^="Open AI agent"], .ai-status-btn[title^="Close AI agent"]'));
  if (await exists(s, '.ai-status-btn[title^="Open AI agent"]')) await s.click('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(s, ".ai-panel:not([hidden]) .ai-input"));
}

const countWorkerAnswers = (s) =>
  s.execute(`
    const d = Object.getOwnPropertyDescriptor(Worker.prototype, "onmessage");
    Object.defineProperty(Worker.prototype, "onmessage", { ...d, set(f) {
      d.set.call(this, function (e) { window.__offPage = (window.__offPage ?? 0) + 1; return f.call(this, e); });
    } });
    return true;`);

async function send(s, prompt) {
  await s.type(".ai-input", prompt);
  await s.type(".ai-input", Key.Enter);
}

test("a prompt to a local endpoint streams its answer into the chat window", async () => {
  vorn = await startVorn();
  home = vorn.home;
  const s = vorn.session;
  await countWorkerAnswers(s);
  await useLocalEndpoint(s);
  await openPanel(s);
  await s.waitFor(async () => (await attr(s, ".ai-picker-btn", "title")) === "Model: LM Studio");

  fake.queue({ reasoning: ["Thinking it over"], text: ["Hello ", "from the **fake** model.\n\n```sh\necho ok\n```\n"] });
  await send(s, "say hello");
  await s.waitFor(async () => (await text(s, ".ai-mini .ai-msg-assistant"))?.includes("from the fake model."));
  assert.equal(await text(s, ".ai-mini .ai-msg-assistant strong"), "fake");
  assert.match(await text(s, ".ai-mini .md-code-body"), /echo ok$/);
  assert.equal(await text(s, ".ai-mini .ai-msg-user"), "say hello");
  // The request went out through the proxy with the composed prompt.
  const req = fake.chatRequests()[0];
  assert.equal(req.json.model, "fake-model");
  assert.equal(req.json.stream, true);
  assert.deepEqual(req.json.stream_options, { include_usage: true });
  assert.match(req.json.messages[0].content, /^You are Vorn, an AI agent embedded in a developer terminal emulator\./);
  assert.match(req.json.messages.at(-1).content, /^<env>\nworkspace_root: .*\n<\/env>\n\nsay hello$/s);
  // What is under the pointer at the answer is the answer.
  const r = await s.rect(".ai-mini .ai-msg-assistant strong");
  assert.equal(await s.under({ x: r.cx, y: r.cy }, ".ai-mini .ai-msg-assistant"), true);
  await shot(s, "assistant-window.png");
});

// An answer that arrives over several frames has its later blocks parsed by the page's markdown
// worker, which the program's own scheme serves under its policy. The worker starts with the first
// answer that needs it, so its answers are counted from the program's start on.
test("a streamed answer's later blocks are parsed off the page", async () => {
  const s = vorn.session;
  fake.queue({ text: ["First words.\n\n", "## A heading\n\n", "- item **one**\n", "- item two\n\n", "Last [link](https://example.com/z) words."], delayMs: 150 });
  await send(s, "answer in parts");
  await s.waitFor(async () => (await text(s, ".ai-mini .ai-msg-assistant:last-of-type"))?.includes("Last link words."));
  const shown = await s.execute(`
    const m = [...document.querySelectorAll(".ai-mini .ai-msg-assistant")].at(-1);
    return { h2: m.querySelector("h2")?.textContent, strong: m.querySelector("li strong")?.textContent, href: m.querySelector("a")?.getAttribute("href"), offPage: window.__offPage ?? 0 };`);
  assert.deepEqual({ ...shown, offPage: shown.offPage > 0 }, { h2: "A heading", strong: "one", href: "https://example.com/z", offPage: true });
  await s.waitFor(() => exists(s, ".ai-send:not(.ai-stop)"));
});

test("Stop ends the request at the server", async () => {
  const s = vorn.session;
  const before = fake.chatRequests().length;
  fake.queue({ text: Array.from({ length: 400 }, (_, i) => `word${i} `), delayMs: 25 });
  await send(s, "count slowly");
  await s.waitFor(async () => (await text(s, ".ai-mini .ai-msg-assistant:last-of-type"))?.includes("word5 "));
  await s.click(".ai-stop");
  const req = await fake.waitFor((f) => f.chatRequests().length > before && f.chatRequests()[before].finished && f.chatRequests()[before]);
  assert.equal(req.aborted, true);
  const shown = await text(s, ".ai-mini .ai-msg-assistant:last-of-type");
  assert.ok(!shown.includes("word399"), "the answer stopped part way");
  await s.waitFor(() => exists(s, ".ai-send:not(.ai-stop)"));
});

test("a slash command is handled in the page", async () => {
  const s = vorn.session;
  const before = fake.chatRequests().length;
  await s.type(".ai-input", "/pl");
  await s.type(".ai-input", Key.Enter);
  await s.waitFor(async () => (await text(s, ".ai-chip-command"))?.includes("/plan"));
  await s.type(".ai-input", Key.Enter);
  await s.waitFor(async () => (await text(s, ".wb-toast")) === "Plan mode on");
  await s.waitFor(async () => (await text(s, ".ai-plan-strip"))?.startsWith("Plan mode"));
  assert.equal(fake.chatRequests().length, before);
  assert.equal(await exists(s, ".ai-chip-command"), false);
  await s.click(".ai-plan-strip button");
  await s.click('.ai-mini button[title="Close AI chat window"]');
  await s.waitFor(async () => !(await exists(s, ".ai-mini")));
  await shot(s, "assistant-panel.png");
});

test("voice from the microphone reaches the local speech server and lands in the composer", async () => {
  const s = vorn.session;
  assert.equal(await s.writePref("sttProvider", "whispercpp"), true);
  assert.equal(await s.writePref("whispercppBaseURL", `${fake.url}/`), true);
  fake.queueTranscript("list the files here");
  await s.waitFor(async () => (await attr(s, ".ai-voice", "title")) === "Voice input");
  await s.click(".ai-voice");
  await s.waitFor(async () => (await attr(s, ".ai-voice", "title")) === "Stop & transcribe");
  await s.waitFor(async () => (await text(s, ".ai-voice-status")) === "Listening…");
  await new Promise((r) => setTimeout(r, 1200));
  await s.click(".ai-voice");
  const req = await fake.waitFor((f) => f.requests.find((r) => r.path === "/inference"), { timeout: 20000 });
  const file = req.parts.find((p) => p.name === "file");
  assert.equal(file.filename, "audio.wav");
  assert.equal(file.data.subarray(0, 4).toString(), "RIFF");
  assert.ok(file.data.length > 44, "the recording holds samples");
  assert.equal(req.parts.find((p) => p.name === "response_format").data.toString(), "text");
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".ai-input").value;`)) === "list the files here");
  await s.waitFor(async () => (await attr(s, ".ai-voice", "title")) === "Voice input");

  // A server on the IPv6 loopback address is accepted and reached too; the next text follows a space.
  const six = await startFakeModel({ host: "::1" });
  try {
    six.queueTranscript("and sort them");
    assert.equal(await s.writePref("whispercppBaseURL", six.url), true);
    await s.click(".ai-voice");
    await s.waitFor(async () => (await attr(s, ".ai-voice", "title")) === "Stop & transcribe");
    await new Promise((r) => setTimeout(r, 800));
    await s.click(".ai-voice");
    await six.waitFor((f) => f.requests.find((r) => r.path === "/inference"), { timeout: 20000 });
    await s.waitFor(async () => (await s.execute(`return document.querySelector(".ai-input").value;`)) === "list the files here and sort them");
  } finally {
    await six.close();
  }
});

test("sessions survive a restart", async () => {
  await vorn.stop({ keepHome: true });
  vorn = await startVorn({ home });
  const s = vorn.session;
  await openPanel(s);
  await s.click('.ai-status-btn[title^="Open AI chat window"]');
  await s.waitFor(() => exists(s, ".ai-mini .ai-empty"));
  const menuItem = (label) =>
    s.execute(`return !!document.querySelector(".wb-menu") && [...document.querySelectorAll(".wb-menu .wb-menuitem")].some((e) => e.textContent.startsWith(arguments[0]));`, [label]);
  const pick = (label) => s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((e) => e.textContent.startsWith(arguments[0])).click();`, [label]);
  await s.click('.ai-mini button[title="Sessions"]');
  await s.waitFor(() => menuItem("Switch session"));
  await pick("Switch session");
  await s.waitFor(() => menuItem("say hello"));
  const titles = await s.execute(`return [...document.querySelectorAll(".wb-menu .wb-menuitem-label")].map((e) => e.textContent);`);
  // A fresh chat in front, then the session of the earlier run under its first words.
  assert.deepEqual(titles, ["New chat", "say hello"]);
  await pick("say hello");
  await s.waitFor(async () => (await text(s, ".ai-mini .ai-msg-assistant"))?.includes("from the fake model."));
  const asked = await s.execute(`return [...document.querySelectorAll(".ai-mini .ai-msg-user")].map((e) => e.textContent);`);
  assert.deepEqual(asked, ["say hello", "answer in parts", "count slowly"]);
  // The answer that was stopped is kept as far as it came.
  const stopped = await text(s, ".ai-mini .ai-msg-assistant:last-of-type");
  assert.ok(stopped.includes("word5") && !stopped.includes("word399"), stopped.slice(0, 80));
});

test("an API key saved and deleted in the real secret service switches the panel between connect and compose", async () => {
  await vorn.stop();
  vorn = null;
  home = null;
  const keyring = await startKeyring();
  try {
    vorn = await startVorn({ env: keyring.env });
    home = vorn.home;
    const s = vorn.session;
    await s.waitFor(() => exists(s, '.ai-status-btn[title^="Open AI agent"]'));
    await s.execute(`document.querySelector(".ai-panel")?.removeAttribute("hidden");`);
    await s.waitFor(() => exists(s, ".ai-connect"));
    assert.match(await text(s, ".ai-connect"), /^Connect any AI provider \(or use local models\) - your key stays in your OS keychain\./);

    // The key operations the settings window runs, here through the test hook.
    const keyOp = (op, ...args) =>
      s.executeAsync(`const [op, args, done] = arguments; window.__VORN_TEST__.assistant[op](...args).then(() => done("ok"), (e) => done(String(e)));`, [op, args]);
    assert.equal(await keyOp("saveKey", "openai", "  sk-test-0123456789 "), "ok");
    assert.equal(await keyring.lookup({ target: "openai-api-key.vorn-ai" }), "sk-test-0123456789");
    await s.waitFor(() => exists(s, ".ai-panel .ai-input"));
    assert.equal(await attr(s, ".ai-picker-btn", "title"), "Model: GPT-5.4 mini");

    assert.equal(await keyOp("deleteKey", "openai"), "ok");
    assert.equal(await keyring.lookup({ target: "openai-api-key.vorn-ai" }), null);
    await s.waitFor(() => exists(s, ".ai-connect"));

    // A key another window stored arrives with the change event.
    const set = await s.invoke("secrets_set", { service: "vorn-ai", account: "groq-api-key", password: "gsk_test_0123456789" });
    assert.equal(set.ok, true, set.body);
    await s.invoke("plugin:event|emit", { event: "vorn://ai-keys-changed", payload: null });
    await s.waitFor(() => exists(s, ".ai-panel .ai-input"));
  } finally {
    await vorn?.stop();
    vorn = null;
    home = null;
    await keyring.stop();
  }
});
