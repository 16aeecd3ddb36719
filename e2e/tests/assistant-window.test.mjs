// The assistant's surfaces as a person first meets them, in the real window: the panel opened from
// the AI button, the floating window's own input and its Expand, the "Ask Vorn" pop-up near the top
// of a terminal, and the AI button after a restart.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { useFakeModel } from "../lib/assistant.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { cellBox, pressKeys, waitPrompt } from "../lib/terminal.mjs";

let fake;
let vorn;
let s;
const out = new URL("../out/", import.meta.url);
const Backspace = "\uE003";

before(async () => {
  fake = await startFakeModel();
  vorn = await startVorn();
  s = vorn.session;
  await useFakeModel(s, fake);
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
});

const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
const focused = (selector) => s.execute(`return document.activeElement?.matches(arguments[0]) ?? false;`, [selector]);
const valueOf = (selector) => s.execute(`return document.querySelector(arguments[0])?.value ?? null;`, [selector]);
// A real click at the middle of what the selector names.
async function press(selector) {
  const r = await s.waitFor(() => s.rect(selector));
  await s.clickAt({ x: r.cx, y: r.cy });
}
// Whether the middle of the element is what the window shows there.
const onTop = (selector) =>
  s.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     const r = el.getBoundingClientRect();
     return !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(arguments[0]);`,
    [selector],
  );

test("the AI button opens the panel with the composer whole and the keys in it", async () => {
  await s.waitFor(() => exists('.ai-status-btn[title^="Open AI agent"]'));
  await press('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-input"));
  await s.waitFor(() => focused(".ai-panel .ai-input"), { timeout: 3000 });
  // Nothing of the box's line (its placeholder) is cut off.
  const box = await s.execute(`const t = document.querySelector(".ai-panel .ai-input");
    return { client: t.clientHeight, scroll: t.scrollHeight, line: parseFloat(getComputedStyle(t).lineHeight) };`);
  assert.ok(box.client >= box.scroll && box.client >= box.line, JSON.stringify(box));
  await pressKeys(s, [..."typed here"]);
  assert.equal(await valueOf(".ai-panel .ai-input"), "typed here");
  await s.execute(`const t = document.querySelector(".ai-panel .ai-input"); t.select(); return true;`);
  await pressKeys(s, [Backspace]);
  await s.waitFor(async () => (await valueOf(".ai-panel .ai-input")) === "");
});

test("with the panel closed the chat window has its own input; Expand keeps the conversation on screen", async () => {
  await press('.ai-panel [title="Close AI panel"]');
  await s.waitFor(async () => !(await exists(".ai-panel:not([hidden])")));
  await press('.ai-status-btn[title^="Open AI chat window"]');
  await s.waitFor(() => exists(".ai-mini .ai-input"));
  await s.waitFor(() => focused(".ai-mini .ai-input"), { timeout: 3000 });
  fake.queue({ text: ["An answer ", "for the window."] });
  await pressKeys(s, [..."ask from the window", Key.Enter]);
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".ai-mini .ai-msg-assistant")?.textContent ?? "";`)).includes("for the window."));
  assert.ok(await onTop(".ai-mini .ai-input"));

  await press('.ai-mini [title="Expand"]');
  await s.waitFor(async () => !(await exists(".ai-mini")));
  await s.waitFor(() => onTop(".ai-panel .ai-msg-assistant"));
  assert.match(await s.execute(`return document.querySelector(".ai-panel .ai-msg-user")?.textContent ?? "";`), /ask from the window/);
  assert.ok(await onTop(".ai-panel .ai-input"));
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL("assistant-expanded.png", out), await s.screenshot());
  await press('.ai-panel [title="Close AI panel"]');
  await s.waitFor(async () => !(await exists(".ai-panel:not([hidden])")));
});

test("Ask Vorn for a selection on the terminal's first line stays on one line, below the tab strip", async () => {
  const leaf = await s.waitFor(() => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`));
  await waitPrompt(s, leaf);
  const from = await cellBox(s, leaf, 0, 0);
  const to = await cellBox(s, leaf, 6, 0);
  await s.drag([
    { x: Math.round(from.x + 2), y: Math.round(from.y + from.height / 2) },
    { x: Math.round(to.x + to.width - 2), y: Math.round(to.y + to.height / 2) },
  ]);
  await s.waitFor(() => exists(".ai-ask"));
  const r = await s.execute(`const b = document.querySelector(".ai-ask"), r = b.getBoundingClientRect();
    const pane = document.querySelector('[data-leaf-id="${leaf}"]').getBoundingClientRect();
    const strip = document.querySelector(".wb-titlebar").getBoundingClientRect();
    return { top: r.top, height: r.height, fits: b.scrollWidth <= b.clientWidth && b.scrollHeight <= b.clientHeight, pane: pane.top, strip: strip.bottom };`);
  assert.ok(r.fits && r.height <= 26, JSON.stringify(r));
  assert.ok(r.top >= r.strip && r.top >= r.pane, JSON.stringify(r));
  assert.ok(await onTop(".ai-ask"));
  await pressKeys(s, [Key.Escape]);
  await s.waitFor(async () => !(await exists(".ai-ask")));
});

test("after a restart the first click on the AI button opens the panel", async () => {
  await vorn.stop({ keepHome: true });
  vorn = await startVorn({ home: vorn.home });
  s = vorn.session;
  await s.waitFor(() => exists('.ai-status-btn[title^="Open AI agent"]'));
  await press('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-input"), { timeout: 5000 });
  await s.waitFor(() => focused(".ai-panel .ai-input"), { timeout: 3000 });
});
