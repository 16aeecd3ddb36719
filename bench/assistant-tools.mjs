// Assistant tool timings in the real program, each against a peer measured in the same run:
// - read_file of a 1 MB file against fs_read_file of it through the same bridge (goal: 1.1x);
// - grep on the benchmark corpus against fs_grep with the same arguments (goal: 1.1x);
// - opening an AI diff tab of a 5,000-line file with 100 changed hunks until painted, against an
//   idle frame (goal: under 150 ms).
// Run under a display: xvfb-run -a node bench/assistant-tools.mjs (VORN_BINARY names a test-hook
// build; the corpus is unpacked by VORN_BENCH=1 scripts/install-deps).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { corpus } from "./corpus.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, ours, peer, peerName, goal) =>
  console.log(
    `${name.padEnd(40)} ours ${ours.toFixed(2).padStart(8)} ms   ${peerName} ${peer.toFixed(2).padStart(8)} ms   ratio ${(ours / peer).toFixed(2)}   goal ${goal}`,
  );

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-tools-"));
const big = join(dir, "big.txt");
writeFileSync(big, Array.from({ length: 16_000 }, (_, i) => `line ${String(i).padStart(6, "0")} ${"x".repeat(50)}`).join("\n"));

const vorn = await startVorn();
const s = vorn.session;
try {
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.assistant?.runTool;"));

  // One pair of timings in the page: the tool (a fresh session each call, so no cached read; its
  // tool set made beforehand, as a chat makes it once), then the command alone, each CALLS times
  // over (the page's clock counts whole milliseconds); which goes first alternates by round, so
  // that load falls on both alike.
  const CALLS = 5;
  const pair = (toolName, input, peer, round, cwd) =>
    s.executeAsync(
      `const [toolName, input, peer, round, calls, cwd, done] = arguments;
       const a = window.__VORN_TEST__.assistant;
       (async () => {
         const tools = Array.from({ length: calls }, (_, i) => a.prepareTool(toolName, { cwd, session: "bench-" + Math.random() + "-" + i }));
         const mine = async () => {
           const t = performance.now();
           for (const run of tools) {
             const r = await run(input);
             if (r.error) throw new Error(r.error);
           }
           return (performance.now() - t) / calls;
         };
         const theirs = async () => {
           const t = performance.now();
           for (let i = 0; i < calls; i++) await a.backend[peer.name](...peer.args);
           return (performance.now() - t) / calls;
         };
         if (round % 2) {
           const p = await theirs();
           return { ours: await mine(), peer: p };
         }
         const o = await mine();
         return { ours: o, peer: await theirs() };
       })().then(done, (e) => done({ error: String(e) }));`,
      [toolName, input, peer, round, CALLS, cwd],
    );

  // The tools read only inside the session's folder (else they ask first), so each call runs there.
  async function measure(name, toolName, input, peer, cwd) {
    await pair(toolName, input, peer, 0, cwd);
    const ours = [];
    const theirs = [];
    for (let i = 0; i < ROUNDS; i++) {
      const r = await pair(toolName, input, peer, i, cwd);
      if (r.error) throw new Error(r.error);
      ours.push(r.ours);
      theirs.push(r.peer);
    }
    line(name, median(ours), median(theirs), peer.label, "1.1x");
  }

  await measure("read_file 1 MB", "read_file", { path: big }, { name: "readFile", args: [big], label: "fs_read_file" }, dir);

  const linux = corpus();
  if (!linux) console.log("grep on the corpus                       skipped: no /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps)");
  else {
    const root = join(linux, "drivers");
    await measure(
      "grep drivers/ (max 500)",
      "grep",
      { pattern: "EXPORT_SYMBOL_GPL\\(\\w+_probe\\)", root, max_results: 500 },
      { name: "grep", args: ["EXPORT_SYMBOL_GPL\\(\\w+_probe\\)", root, { maxResults: 500 }], label: "fs_grep" },
      root,
    );
  }

  // ---- an AI diff tab of 5,000 lines with 100 changed hunks, until painted
  const original = Array.from({ length: 5000 }, (_, i) => `export const value${i} = compute(${i}, "item") + offset * ${i % 17};`);
  const proposed = original.map((l, i) => (i % 50 === 25 ? l.replace("compute", "computeFast") : l));
  const opens = [];
  const idles = [];
  const builds = [];
  const firsts = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await s.executeAsync(
      `const [o, done] = arguments;
       const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
       (async () => {
         const i0 = await frame();
         const idle = (await frame()) - i0;
         // Opened from a task of its own, as the app opens it (from the answer to the file's read):
         // called from a frame's callbacks, the tab would be drawn in that frame before the view had
         // measured itself, and drawn again in the next.
         await new Promise((r) => {
           const c = new MessageChannel();
           c.port1.onmessage = r;
           c.port2.postMessage(0);
         });
         const t0 = performance.now();
         let built = null;
         const seen = new MutationObserver(() => {
           const el = [...document.querySelectorAll(".ai-diff")].find((e) => e.dataset.approvalId === o.approvalId);
           if (built === null && el?.querySelector(".cm-content .cm-line")) built = performance.now() - t0;
         });
         seen.observe(document.body, { childList: true, subtree: true });
         window.__VORN_TEST__.assistant.openDiffTab(o);
         let first = null;
         for (;;) {
           await new Promise((r) => requestAnimationFrame(r));
           first ??= performance.now() - t0;
           const el = [...document.querySelectorAll(".ai-diff")].find((e) => e.dataset.approvalId === o.approvalId && e.offsetParent !== null);
           if (el && el.querySelector(".cm-content .cm-line")) break;
         }
         // The frame that shows it.
         const painted = await frame();
         seen.disconnect();
         return { open: painted - t0, idle, built, first };
       })().then(done, (e) => done({ error: String(e) }));`,
      [{ path: join(dir, `diff${i}.ts`), originalContent: original.join("\n"), proposedContent: proposed.join("\n"), approvalId: `bench-${i}`, isNewFile: false }],
    );
    if (r.error) throw new Error(r.error);
    // Closed again: a tab left open keeps parsing its text in the background (slices of up to
    // 100 ms), which would fall into the next round's window.
    await s.execute(`window.__VORN_TEST__.assistant.closeDiffTab(arguments[0]); return true;`, [`bench-${i}`]);
    await s.waitFor(() => s.execute(`return !document.querySelector('.ai-diff[data-approval-id="' + arguments[0] + '"]');`, [`bench-${i}`]));
    opens.push(r.open);
    idles.push(r.idle);
    builds.push(r.built);
    firsts.push(r.first);
  }
  line("AI diff tab 5,000 lines / 100 hunks", median(opens), median(idles), "idle frame", "< 150 ms");
  // Without the frames: from the call until the view's lines are in the page.
  line("  of which building the view", median(builds), median(idles), "idle frame", "-");
  // Until the first frame starts: all the page's work after the call that no frame is drawn in.
  line("  of which before the first frame", median(firsts), median(idles), "idle frame", "-");
} finally {
  await vorn.stop();
  rmSync(dir, { recursive: true, force: true });
}
