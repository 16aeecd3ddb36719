// Ghost-text timings in the real program, measured in the same run:
// - the input bar of a command-block tab with 100,000 zsh history entries: a key press until the
//   history ghost text is painted. The bar waits 70 ms after the last key before it asks, so the
//   figure held to the goal is taken from the end of that wait (the `history_suggest` call leaving
//   the page) to the paint, against a bare `history_suggest` round trip from the same page; the
//   whole key-to-paint time and the page's own share (answer in to paint) are printed as well;
// - inline completion in an editor: the fake model's answer leaving the server until the ghost
//   text is painted, against a plain loopback fetch of a whole answer from this process; and the
//   page's own share, from the answer's last record reaching the page to the paint; and the same
//   answer until the ghost is on the X screen.
// Needs a build with the test hooks. Run under a display: xvfb-run -a node bench/ghost.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startFakeModel } from "../tests/fake-model/server.mjs";
import { Key, startVorn } from "../e2e/lib/driver.mjs";
import { windowId } from "../e2e/lib/screen.mjs";
import { openBlockTab } from "../e2e/lib/terminal.mjs";
import { xdotool } from "../e2e/lib/xwindow.mjs";
import { openProbe } from "./screen.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 60);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const line = (name, ours, peerName, peer) =>
  console.log(`${name.padEnd(52)} ours ${ours.toFixed(1).padStart(7)} ms   ${peerName} ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}`);
// Page-side parts of a figure, each beside one frame of the display.
const FRAME = 1000 / 60;
const inFrames = (name, ours) => line(name, ours, "one frame", FRAME);

const home = mkdtempSync(join(tmpdir(), "vorn-bench-ghost-"));
// Per service an older "beta" line and a newer "alpha" one: after "svc-K " the ghost shows alpha, and
// the key "b" drops it, so the ghost painted after that key comes from a new history call.
const entries = Array.from({ length: 100000 }, (_, i) => {
  const alpha = i >= 50000;
  return `: ${1700000000 + i}:0;svc-${i % 5000} ${alpha ? "alpha" : "beta"}-${i}`;
});
writeFileSync(join(home, ".zsh_history"), entries.join("\n") + "\n");
const work = join(home, "work");
mkdirSync(work);
writeFileSync(join(work, "a.js"), "const value = ");

// Where a ghost shows: the cells right of the cursor of the editor under `root`, past the one a
// typed key fills and the cursor after it.
const ghostRect = (s, root) =>
  s.execute(
    `const r = document.querySelector(arguments[0] + " .cm-cursor-primary")?.getBoundingClientRect();
     return r && { x: r.left + 12, y: r.top + 3, width: 40, height: Math.max(2, r.height - 6) };`,
    [root],
  );

const keys = (s, list) => s.actions([{ type: "key", id: "kb", actions: list.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);

const fake = await startFakeModel();
const vorn = await startVorn({ home, args: [join(work, "a.js")] });
const s = vorn.session;
try {
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && !!document.querySelector('.wb-tab');"), { timeout: 30000 });

  // ---- the input bar
  await openBlockTab(s, "zsh");
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".wb-tabview:not([hidden]) .ib-bar");`), { timeout: 30000 });
  // The history loads on its first use: one ghost before the measured rounds.
  await keys(s, [..."svc-1 a"]);
  await s.waitFor(() => s.execute(`return !!document.querySelector(".wb-tabview:not([hidden]) .ib-bar .cm-ghost");`));
  await s.chord(Key.Ctrl, "a");
  await keys(s, ["\uE003"]);
  // The page's calls are timed where they leave and come back; a round's figures are read at the paint.
  await s.execute(
    `const h = window.webkit.messageHandlers.vorn;
     const post = h.postMessage.bind(h);
     window.__suggestTimes = [];
     window.__calls = [];
     h.postMessage = (message) => {
       const p = post(message);
       window.__calls.push(message[1]);
       if (message[1] === "history_suggest") {
         const t = { sent: performance.now(), answered: null };
         window.__suggestTimes.push(t);
         return p.then((r) => ((t.answered = performance.now()), r));
       }
       return p;
     };
     return true;`,
  );
  const whole = [];
  const fromPause = [];
  const page = [];
  const toDom = [];
  const bare = [];
  // The back-end calls between the key and the paint, and how many rounds made each list.
  const calls = new Map();
  for (let i = 0; i < ROUNDS; i++) {
    const typed = `svc-${(i * 37) % 5000} b`;
    await keys(s, [...typed.slice(0, -1)]);
    await s.execute(
      `window.__ghost = null;
       let t0 = null;
       const bar = document.querySelector(".wb-tabview:not([hidden]) .ib-bar");
       window.addEventListener("keydown", () => ((t0 = performance.now()), (window.__suggestTimes = []), (window.__calls = [])), { capture: true, once: true });
       const obs = new MutationObserver(() => {
         if (t0 === null || !bar.querySelector(".cm-ghost")?.textContent.startsWith("eta-")) return;
         obs.disconnect();
         const mutated = performance.now();
         requestAnimationFrame(() => {
           const painted = performance.now();
           const call = window.__suggestTimes.at(-1);
           window.__ghost = { whole: painted - t0, fromPause: painted - call.sent, page: painted - call.answered, toDom: mutated - call.answered, calls: window.__calls.join(" ") };
         });
       });
       obs.observe(bar, { childList: true, subtree: true, characterData: true });
       return true;`,
    );
    await keys(s, [typed.slice(-1)]);
    const g = await s.waitFor(() => s.execute("return window.__ghost;"));
    whole.push(g.whole);
    fromPause.push(g.fromPause);
    page.push(g.page);
    toDom.push(g.toDom);
    calls.set(g.calls, (calls.get(g.calls) ?? 0) + 1);
    bare.push(
      await s.executeAsync(
        `const [line, done] = arguments;
         const t0 = performance.now();
         window.webkit.messageHandlers.vorn
           .postMessage([window.__VORN__.token, "history_suggest", JSON.stringify({ line })])
           .then(() => done(performance.now() - t0));`,
        [typed],
      ),
    );
    await s.chord(Key.Ctrl, "a");
    await keys(s, ["\uE003"]);
  }
  for (const p of [50, 99]) line(`end of the 70 ms wait to history ghost, 100k (p${p})`, pct(fromPause, p), "bare suggest", pct(bare, p));
  // The key's figure holds the 70 ms wait: its peer is that wait and a bare suggest call.
  for (const p of [50, 99]) line(`key to history ghost painted, 100k (p${p})`, pct(whole, p), "wait + suggest", 70 + pct(bare, p));
  for (const p of [50, 99]) inFrames(`history answer in to ghost painted (p${p})`, pct(page, p));
  for (const p of [50, 99]) inFrames(`history answer in to ghost in the DOM (p${p})`, pct(toDom, p));
  for (const [list, n] of calls) console.log(`calls from the key to the paint: ${list || "(none)"} (${n} rounds)`);

  // The same on the X screen: "b" pressed on the X keyboard first drops the alpha ghost (a change of
  // the ghost's cells), then the new ghost comes (the next change).
  const barRoot = ".wb-tabview:not([hidden]) .ib-bar";
  const win = windowId("main");
  xdotool("windowfocus", "--sync", win);
  const probe = openProbe(win);
  const onScreen = [];
  try {
    for (let i = 0; i < Math.min(ROUNDS, 30); i++) {
      const typed = `svc-${(i * 41 + 7) % 5000} b`;
      await keys(s, [...typed.slice(0, -1)]);
      await s.waitFor(() => s.execute(`return !!document.querySelector("${barRoot} .cm-ghost")?.textContent.startsWith("alpha-");`), { interval: 20 });
      await new Promise((r) => setTimeout(r, 100));
      const rect = await ghostRect(s, barRoot);
      const dropped = await probe.changed(rect, { key: "b" });
      const shown = await probe.changed(rect, { timeout: 3000 });
      if (dropped.end !== null) onScreen.push((shown.end ?? dropped.end) - dropped.start);
      await s.chord(Key.Ctrl, "a");
      await keys(s, ["\uE003"]);
    }
  } finally {
    await probe.close();
  }
  for (const p of [50, 99]) line(`key to history ghost on screen, 100k (p${p})`, pct(onScreen, p), "wait + suggest", 70 + pct(bare, p));

  // ---- inline completion
  for (const [k, v] of [
    // Manual first, so no automatic request ever goes out while the settings arrive.
    ["autocompleteTrigger", "manual"],
    ["autocompleteEnabled", true],
    ["autocompleteProvider", "lmstudio"],
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
  ])
    await s.writePref(k, v);
  const tab = await s.execute(
    `const el = [...document.querySelectorAll("[data-strip-tab]")].find((t) => t.querySelector(".wb-tab-label")?.textContent === "a.js");
     return Number(el.dataset.stripTab);`,
  );
  await s.execute(`document.querySelector('[data-strip-tab="${tab}"]').scrollIntoView({ inline: "nearest" }); return true;`);
  await s.click(`[data-strip-tab="${tab}"]`);
  await s.waitFor(() => s.execute(`return !document.querySelector('[data-tab-id="${tab}"]').hidden;`));
  await s.waitFor(() => s.execute(`return !!document.querySelector('[data-tab-id="${tab}"] .cm-line');`), { timeout: 30000 });
  await s.click(`[data-tab-id="${tab}"] .cm-line`);
  await s.chord(Key.Ctrl, "\uE010");
  // A warm-up round, repeated until the settings have reached the page: the model is built once.
  await s.waitFor(
    async () => {
      if (fake.chatRequests().length > 0) return true;
      await s.chord(Key.Alt, "\\");
      await new Promise((r) => setTimeout(r, 500));
      return fake.chatRequests().length > 0;
    },
    { timeout: 30000 },
  );
  await keys(s, ["\uE00C"]);
  // The proxy's records reach the page through the receiver; the last one ends the answer.
  await s.execute(
    `const rx = window.__VORN_RX__;
     const j = rx.j;
     rx.j = function (id, value) {
       if (value?.kind === "end") window.__answerIn = performance.now();
       return j.call(this, id, value);
     };
     return true;`,
  );
  const inline = [];
  const inlinePage = [];
  const inlineDom = [];
  const plain = [];
  const inlineScreen = [];
  const inlineProbe = openProbe(win);
  const root = `[data-tab-id="${tab}"]`;
  for (let i = 0; i < Math.min(ROUNDS, 30); i++) {
    // Each round asks at a new place, so the cache never answers.
    await keys(s, [..."x"]);
    fake.queue({ holdHeaders: true, text: `answer${i}()` });
    await s.execute(
      `window.__inlinePainted = null;
       window.__answerIn = null;
       const host = document.querySelector('[data-tab-id="${tab}"]');
       const obs = new MutationObserver(() => {
         if (!host.querySelector(".cm-ai-ghost")) return;
         obs.disconnect();
         const mutated = performance.now();
         requestAnimationFrame(() => {
           const now = performance.now();
           window.__inlinePainted = { at: performance.timeOrigin + now, page: now - window.__answerIn, toDom: mutated - window.__answerIn };
         });
       });
       obs.observe(host, { childList: true, subtree: true, characterData: true });
       return true;`,
    );
    const before = fake.chatRequests().length;
    await s.chord(Key.Alt, "\\");
    await fake.waitFor((f) => f.chatRequests().length > before);
    const screen = inlineProbe.changed(await ghostRect(s, root), { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 20));
    const t0 = Date.now();
    fake.release();
    const painted = await s.waitFor(() => s.execute("return window.__inlinePainted;"), { interval: 5 });
    inline.push(painted.at - t0);
    const shown = await screen;
    if (shown.end !== null) inlineScreen.push(shown.end - t0);
    inlinePage.push(painted.page);
    inlineDom.push(painted.toDom);
    await keys(s, ["\uE00C"]); // Escape
    // The peer: the same kind of whole answer over plain loopback, request to last byte.
    fake.queue({ text: "x" });
    const t1 = performance.now();
    const r = await fetch(`${fake.baseURL}/chat/completions`, { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    await r.text();
    plain.push(performance.now() - t1);
  }
  await inlineProbe.close();
  for (const p of [50, 99]) {
    line(`model answer to inline ghost painted (p${p})`, pct(inline, p), "plain fetch", Math.max(pct(plain, p), 0.1));
    line(`model answer to inline ghost on screen (p${p})`, pct(inlineScreen, p), "plain fetch", Math.max(pct(plain, p), 0.1));
  }
  for (const p of [50, 99]) inFrames(`answer's last record in to inline ghost (p${p})`, pct(inlinePage, p));
  for (const p of [50, 99]) inFrames(`answer's last record in to ghost in the DOM (p${p})`, pct(inlineDom, p));
  console.log(`load average ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  await vorn.stop();
  await fake.close();
  rmSync(home, { recursive: true, force: true });
}
