// Inline AI completion in the real window against the recording fake model server (a local
// endpoint through the back end's proxy): ghost text that Tab takes, a pending request given up
// when the person types on, and no automatic request from a dotenv or credentials file.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { chooseTab, editorText, tabIdOf, tabView } from "../lib/tabs.mjs";

const Tab = "\uE004";
const End = "\uE010";

const dir = mkdtempSync(join(tmpdir(), "vorn-inline-"));
const out = new URL("../out/", import.meta.url);
let fake;
let vorn;
let s;

const files = {
  "add.js": "const sum = (a, b) =>",
  "wait.js": "const total = ",
  "call.js": "const f =",
  ".env": "API_KEY=",
  ".npmrc": "//registry.npmjs.org/:_authToken=",
  ".netrc": "machine example.com password ",
  "server.pem": "-----BEGIN PRIVATE KEY-----\n",
  id_ed25519: "-----BEGIN OPENSSH PRIVATE KEY-----\n",
  credentials: "[default]\naws_secret_access_key = ",
};
const secretFiles = [".env", ".npmrc", ".netrc", "server.pem", "id_ed25519", "credentials"];

before(async () => {
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  mkdirSync(out, { recursive: true });
  fake = await startFakeModel();
  vorn = await startVorn({ args: Object.keys(files).map((n) => join(dir, n)) });
  s = vorn.session;
  await s.waitFor(async () => (await tabId("credentials")) !== null, { timeout: 30000 });
  for (const [k, v] of [
    ["autocompleteEnabled", true],
    ["autocompleteProvider", "lmstudio"],
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
  ])
    assert.equal(await s.writePref(k, v), true);
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  rmSync(dir, { recursive: true, force: true });
});

const tabId = (label) => tabIdOf(s, label);
const view = tabView;
const shown = (id) => editorText(s, id);
const ghost = (id) => s.execute(`return [...document.querySelectorAll(arguments[0] + " .cm-ai-ghost")].map((g) => g.textContent).join("\\n");`, [view(id)]);
// The lines without the ghost text drawn into them.
const typed = (id) =>
  s.execute(
    `return [...document.querySelectorAll(arguments[0] + " .cm-line")].map((l) => { const c = l.cloneNode(true); c.querySelectorAll(".cm-ai-ghost").forEach((g) => g.remove()); return c.textContent; }).join("\\n");`,
    [view(id)],
  );
const userPrompts = () => fake.chatRequests().map((r) => r.json?.messages?.at(-1)?.content ?? "");

// Chooses the file's tab and puts the caret at the end of its text.
async function openAtEnd(label) {
  const id = await chooseTab(s, label);
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [view(id)]));
  await s.click(`${view(id)} .cm-line`);
  await s.chord(Key.Ctrl, End);
  return id;
}

test("ghost text from the model appears after the caret and Tab takes it", async () => {
  fake.queue({ text: "a + b;" });
  const id = await openAtEnd("add.js");
  await s.type(`${view(id)} .cm-content`, " ");
  await s.waitFor(async () => (await ghost(id)) === "a + b;");
  writeFileSync(new URL("inline-completion.png", out), await s.screenshot());
  const req = fake.chatRequests().at(-1).json;
  assert.equal(req.model, "fake-model");
  assert.equal(req.max_tokens, 128);
  assert.match(req.messages[0].content, /^You perform fill-in-the-middle code completion\./);
  assert.match(req.messages.at(-1).content, /^File: .*add\.js\n\nLanguage: js\n\nIndent: \d+ spaces\n\nPREFIX:\n<<<\nconst sum = \(a, b\) => \n>>>\nSUFFIX:\n<<<\n\n>>>\nOutput the text to insert at the cursor\.$/);
  await s.type(`${view(id)} .cm-content`, Tab);
  await s.waitFor(async () => (await shown(id)) === "const sum = (a, b) => a + b;");
  assert.equal(await ghost(id), "");
});

test("typing on while a request is pending gives it up; its answer never shows", async () => {
  const id = await openAtEnd("wait.js");
  const before = fake.chatRequests().length;
  fake.queue({ holdHeaders: true, text: "stale();" }, { text: "b + c;" });
  await s.type(`${view(id)} .cm-content`, "a");
  const held = await fake.waitFor((f) => f.chatRequests()[before]);
  await s.type(`${view(id)} .cm-content`, " + ");
  await fake.waitFor(() => held.aborted);
  await s.waitFor(async () => (await ghost(id)) === "b + c;");
  fake.release();
  assert.match(fake.chatRequests().at(-1).json.messages.at(-1).content, /const total = a \+ \n>>>/);
});

test("dotenv and credentials files make no automatic request; the manual trigger still asks", async () => {
  const before = fake.chatRequests().length;
  for (const name of secretFiles) {
    const id = await openAtEnd(name);
    await s.type(`${view(id)} .cm-content`, "sk-");
  }
  // A request typed later in another file arrives, and none came from the secret files before it.
  fake.queue({ text: "" });
  const other = await openAtEnd("add.js");
  await s.type(`${view(other)} .cm-content`, "\n  //");
  await fake.waitFor((f) => f.chatRequests().length > before);
  assert.deepEqual(userPrompts().slice(before).map((p) => p.split("\n")[0].split("/").pop()), ["add.js"]);
  const env = await tabId(".env");

  fake.queue({ text: "abc123" });
  await openAtEnd(".env");
  await s.chord(Key.Alt, "\\");
  await s.waitFor(async () => (await ghost(env)) === "abc123");
  assert.match(userPrompts().at(-1), /^File: .*\.env\n/);
});

// Each piece taken asks again: those requests are held unanswered, so that the ghost left is the
// rest of the first answer however fast the keys come.
test("Ctrl+Right takes the next word, or the punctuation before it alone", async () => {
  fake.queue({ text: "foo.bar(1)" }, ...Array.from({ length: 6 }, () => ({ holdHeaders: true, text: "late" })));
  const id = await openAtEnd("call.js");
  await s.type(`${view(id)} .cm-content`, " ");
  await s.waitFor(async () => (await ghost(id)) === "foo.bar(1)");
  const steps = [];
  for (let i = 0; i < 3; i++) {
    await s.chord(Key.Ctrl, "\uE014"); // ArrowRight
    await s.waitFor(async () => (await ghost(id)) !== (steps.at(-1)?.ghost ?? "foo.bar(1)"));
    steps.push({ text: await typed(id), ghost: await ghost(id) });
  }
  assert.deepEqual(steps, [
    { text: "const f = foo", ghost: ".bar(1)" },
    { text: "const f = foo.", ghost: "bar(1)" },
    { text: "const f = foo.bar", ghost: "(1)" },
  ]);
});
