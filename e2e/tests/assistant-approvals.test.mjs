// The assistant's approvals and attachments in the real window against the fake model server: two
// commands asked for, one approved, then a new message that is answered (the approved command runs
// in a real shell, the other does not, and the session goes on); an image dropped from the desktop
// onto the composer becomes an image attachment.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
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
const others = [];
before(async () => {
  fake = await startFakeModel();
  dir = realpathSync(mkdtempSync(join(tmpdir(), "vorn-approvals-")));
  vorn = await startVorn();
  s = vorn.session;
  await useFakeModel(s, fake);
  await openAssistantPanel(s);
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".ai-picker-btn")?.title ?? null;`)) === "Model: LM Studio");
});
after(async () => {
  for (const p of others) p.kill();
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
const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
async function send(prompt) {
  await s.type(".ai-input", prompt);
  await s.type(".ai-input", Key.Enter);
}

test("two approvals, one given, then a new message is answered", async () => {
  const a = join(dir, "a-ran");
  const b = join(dir, "b-ran");
  const before = fake.chatRequests().length;
  fake.queue(
    {
      toolCalls: [
        { id: "call_a", name: "bash_run", arguments: { command: `touch ${a}` } },
        { id: "call_b", name: "bash_run", arguments: { command: `touch ${b}` } },
      ],
    },
    { text: "The first file is made." },
    { text: "Hello again, here is your answer." },
  );
  await send("make both files");
  await s.waitFor(async () => (await s.execute(`return document.querySelectorAll(".ai-mini .ai-approval").length;`)) === 2);
  await s.click(".ai-mini .ai-approval .ai-btn-primary");
  // One answered, one still waiting: nothing runs yet.
  await s.waitFor(async () => (await s.execute(`return document.querySelectorAll(".ai-mini .ai-approval").length;`)) === 1);
  assert.equal(existsSync(a), false);

  await send("never mind the second, just say hello");
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant:last-of-type"))?.includes("Hello again, here is your answer."), { timeout: 30000 });
  assert.equal(existsSync(a), true, "the approved command ran");
  assert.equal(existsSync(b), false, "the waiting one did not");
  const [, cont, next] = fake.chatRequests().slice(before);
  const results = (r) =>
    r.json.messages
      .filter((m) => m.role === "tool")
      .map((m) => [m.tool_call_id, m.content.startsWith("{") ? JSON.parse(m.content).exit_code : m.content])
      .sort();
  assert.deepEqual(results(cont), [["call_a", 0], ["call_b", "Not run: a new message was sent instead."]]);
  assert.deepEqual(results(next), results(cont));
  assert.match(next.json.messages.at(-1).content, /never mind the second, just say hello$/);
  assert.equal(await exists(".ai-mini .ai-notice-error"), false);
  assert.equal(await exists(".ai-mini .ai-approval"), false);
  assert.equal(await text(".ai-mini .ai-tool-denied .ai-tool-why"), "Not run: a new message was sent instead.");
  await s.waitFor(() => exists(".ai-send:not(.ai-stop)"));
  await shot("assistant-approvals.png");

  // The session goes on: a further message is answered too.
  fake.queue({ text: "Still here." });
  await send("still there?");
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant:last-of-type"))?.includes("Still here."));
  assert.equal(fake.chatRequests().length, before + 4);
});

test("an image dropped from the desktop onto the composer is attached as an image", async () => {
  // A 1x1 PNG.
  const png = join(dir, "dot.png");
  writeFileSync(png, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
  const xdo = (...args) => execFileSync("xdotool", args.map(String));
  const source = spawn("/usr/bin/python3", [new URL("../lib/drag-source.py", import.meta.url).pathname, "1000", "800", png], { stdio: ["ignore", "pipe", "inherit"] });
  others.push(source);
  await new Promise((ok) => source.stdout.on("data", (d) => String(d).includes("ready") && ok()));
  const to = await s.execute(`const r = document.querySelector(".ai-panel .ai-input").getBoundingClientRect();
    return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 2) };`);
  xdo("mousemove", 1040, 820, "mousedown", 1);
  for (let i = 1; i <= 10; i++) {
    xdo("mousemove", Math.round(1040 + ((to.x - 1040) * i) / 10), Math.round(820 + ((to.y - 820) * i) / 10));
    await new Promise((r) => setTimeout(r, 40));
  }
  xdo("mouseup", 1);
  await s.waitFor(() => exists(".ai-panel .ai-chip-image"));
  source.kill();
  assert.match(await text(".ai-panel .ai-chip-image"), /^dot\.png/);

  const before = fake.chatRequests().length;
  fake.queue({ text: "A single dot." });
  await send("what is this?");
  await s.waitFor(async () => (await text(".ai-mini .ai-msg-assistant:last-of-type"))?.includes("A single dot."));
  const content = fake.chatRequests()[before].json.messages.at(-1).content;
  const image = content.find((p) => p.type === "image_url");
  assert.ok(image?.image_url.url.startsWith("data:image/png;base64,iVBORw0KGgo"), JSON.stringify(content).slice(0, 200));
  // The sent message shows the image it carried.
  const again = await s.execute(`const img = document.querySelector(".ai-mini .ai-user-image"); return img ? img.getAttribute("src").slice(0, 22) : null;`);
  assert.equal(again, "data:image/png;base64,");
});
