// Ghost-text timings in the real program, measured in the same run:
// - the input bar of a command-block tab with 100,000 zsh history entries: a key press until the
//   history ghost text is painted, less the bar's fixed 70 ms pause before it asks (p50, p99),
//   against a bare `history_suggest` round trip from the same page;
// - inline completion in an editor: the fake model's answer leaving the server until the ghost
//   text is painted, against a plain loopback fetch of a whole answer from this process.
// Needs a build with the test hooks. Run under a display: xvfb-run -a node bench/ghost.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startFakeModel } from "../tests/fake-model/server.mjs";
import { Key, startVorn } from "../e2e/lib/driver.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 60);
const SUGGEST_PAUSE_MS = 70;
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const line = (name, ours, peerName, peer) =>
  console.log(`${name.padEnd(46)} ours ${ours.toFixed(1).padStart(7)} ms   ${peerName} ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}`);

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

const keys = (s, list) => s.actions([{ type: "key", id: "kb", actions: list.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);

const fake = await startFakeModel();
const vorn = await startVorn({ home, args: [join(work, "a.js")] });
const s = vorn.session;
try {
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && !!document.querySelector('.wb-tab');"), { timeout: 30000 });

  // ---- the input bar
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  await s.writePref("terminalShell", shells.find((e) => e.path.endsWith("/zsh")).path);
  await s.click(".wb-newtab");
  await s.waitFor(() => s.execute(`return document.querySelectorAll(".wb-menu").length === 1;`));
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith("Blocks")).click(); return true;`);
  await s.waitFor(() => s.execute(`return !!document.activeElement?.closest(".wb-tabview:not([hidden]) .ib-bar");`), { timeout: 30000 });
  // The history loads on its first use: one ghost before the measured rounds.
  await keys(s, [..."svc-1 a"]);
  await s.waitFor(() => s.execute(`return !!document.querySelector(".wb-tabview:not([hidden]) .ib-bar .cm-ghost");`));
  await s.chord(Key.Ctrl, "a");
  await keys(s, ["\uE003"]);
  const ours = [];
  const bare = [];
  for (let i = 0; i < ROUNDS; i++) {
    const typed = `svc-${(i * 37) % 5000} b`;
    await keys(s, [...typed.slice(0, -1)]);
    await s.execute(
      `window.__ghostTime = null;
       let t0 = null;
       const bar = document.querySelector(".wb-tabview:not([hidden]) .ib-bar");
       window.addEventListener("keydown", () => (t0 = performance.now()), { capture: true, once: true });
       const obs = new MutationObserver(() => {
         if (t0 === null || !bar.querySelector(".cm-ghost")?.textContent.startsWith("eta-")) return;
         obs.disconnect();
         requestAnimationFrame(() => (window.__ghostTime = performance.now() - t0));
       });
       obs.observe(bar, { childList: true, subtree: true, characterData: true });
       return true;`,
    );
    await keys(s, [typed.slice(-1)]);
    ours.push((await s.waitFor(() => s.execute("return window.__ghostTime;"))) - SUGGEST_PAUSE_MS);
    bare.push(
      await s.executeAsync(
        `const [line, done] = arguments;
         const t0 = performance.now();
         fetch("ipc://localhost/history_suggest", {
           method: "POST",
           body: new TextEncoder().encode(JSON.stringify({ line })),
           headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token },
         }).then((r) => r.text()).then(() => done(performance.now() - t0));`,
        [typed],
      ),
    );
    await s.chord(Key.Ctrl, "a");
    await keys(s, ["\uE003"]);
  }
  line("key to history ghost painted, 100k (p50)", pct(ours, 50), "bare suggest", pct(bare, 50));
  line("key to history ghost painted, 100k (p99)", pct(ours, 99), "bare suggest", pct(bare, 99));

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
  const inline = [];
  const plain = [];
  for (let i = 0; i < Math.min(ROUNDS, 30); i++) {
    // Each round asks at a new place, so the cache never answers.
    await keys(s, [..."x"]);
    fake.queue({ holdHeaders: true, text: `answer${i}()` });
    await s.execute(
      `window.__inlinePainted = null;
       const host = document.querySelector('[data-tab-id="${tab}"]');
       const obs = new MutationObserver(() => {
         if (!host.querySelector(".cm-ai-ghost")) return;
         obs.disconnect();
         requestAnimationFrame(() => (window.__inlinePainted = performance.timeOrigin + performance.now()));
       });
       obs.observe(host, { childList: true, subtree: true, characterData: true });
       return true;`,
    );
    const before = fake.chatRequests().length;
    await s.chord(Key.Alt, "\\");
    await fake.waitFor((f) => f.chatRequests().length > before);
    const t0 = Date.now();
    fake.release();
    inline.push((await s.waitFor(() => s.execute("return window.__inlinePainted;"), { interval: 5 })) - t0);
    await keys(s, ["\uE00C"]); // Escape
    // The peer: the same kind of whole answer over plain loopback, request to last byte.
    fake.queue({ text: "x" });
    const t1 = performance.now();
    const r = await fetch(`${fake.baseURL}/chat/completions`, { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    await r.text();
    plain.push(performance.now() - t1);
  }
  line("model answer to inline ghost painted (p50)", pct(inline, 50), "plain fetch", Math.max(pct(plain, 50), 0.1));
  line("model answer to inline ghost painted (p99)", pct(inline, 99), "plain fetch", Math.max(pct(plain, 99), 0.1));
} finally {
  await vorn.stop();
  await fake.close();
  rmSync(home, { recursive: true, force: true });
}
