// Editor timings in the real program, each against a bare CodeMirror editor with the same
// extensions in the same web view, measured in the same run:
// - opening a 4 MiB source file in an editor tab until its first lines are painted, against the
//   bare editor reading the same file through the same command;
// - a key press until the typed character is painted, in a 10,000-line file (p50 and p99), in the
//   page (from the key event) and on the X screen (from the key pressed on the X keyboard until the
//   character's cell changed on the screen).
// Needs a build with the test hooks. Run under a display: xvfb-run -a node bench/editor.mjs
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Key, startVorn } from "../e2e/lib/driver.mjs";
import { windowId } from "../e2e/lib/screen.mjs";
import { xdotool } from "../e2e/lib/xwindow.mjs";
import { openProbe, spans } from "./screen.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 6);
const KEYS = Number(process.env.VORN_BENCH_KEYS ?? 150);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const line = (name, ours, peer) =>
  console.log(`${name.padEnd(38)} ours ${ours.toFixed(1).padStart(7)} ms   bare editor ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}`);

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-editor-"));
const snippet = `export function step(state: State, input: number): State {\n  const next = { ...state, total: state.total + input };\n  if (next.total > 1000) return { ...next, total: 0 }; // wrap\n  return next;\n}\n\n`;
const big = join(dir, "big.ts");
writeFileSync(big, snippet.repeat(Math.floor(4194304 / snippet.length)));
const lines = join(dir, "lines.ts");
writeFileSync(lines, Array.from({ length: 10000 }, (_, i) => `const value${i} = compute(${i}, "text ${i}");`).join("\n") + "\n");

const vorn = await startVorn();
const s = vorn.session;
const painted = (sel) => `() => { const el = document.querySelector(${JSON.stringify(sel)}); return !!el && el.querySelectorAll(".cm-line").length > 5; }`;
try {
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.editor && !!document.querySelector('.wb-tab');"), { timeout: 30000 });

  // ---- opening a 4 MiB file
  const ours = [];
  const bare = [];
  for (let i = 0; i < ROUNDS; i++) {
    ours.push(
      await s.executeAsync(
        `const [path, done] = arguments;
         const ready = ${painted(".wb-tabview:not([hidden]) .cm-content")};
         const t0 = performance.now();
         window.__VORN_TEST__.editor.open(path);
         const poll = () => (ready() ? done(performance.now() - t0) : requestAnimationFrame(poll));
         requestAnimationFrame(poll);`,
        [big],
      ),
    );
    await s.execute(`document.querySelector(".wb-tab-active .wb-tab-close").click(); return true;`);
    await s.waitFor(() => s.execute(`return !document.querySelector(".wb-tabview .cm-content");`));
    bare.push(
      await s.executeAsync(
        `const [path, done] = arguments;
         const ready = ${painted(".ed-bare .cm-content")};
         const t0 = performance.now();
         window.__VORN_TEST__.editor.bare(path).then(() => {
           const poll = () => (ready() ? done(performance.now() - t0) : requestAnimationFrame(poll));
           requestAnimationFrame(poll);
         });`,
        [big],
      ),
    );
    await s.execute("window.__VORN_TEST__.editor.closeBare(); return true;");
  }
  line("open a 4 MiB file to first paint (p50)", pct(ours, 50), pct(bare, 50));

  // ---- key press to painted character
  const measure = `
    window.__keyTimes = [];
    const content = document.querySelector(arguments[0]);
    let t0 = null;
    window.addEventListener("keydown", (e) => { if (e.key.length === 1) t0 = performance.now(); }, { capture: true });
    new MutationObserver(() => {
      if (t0 === null) return;
      const start = t0;
      t0 = null;
      requestAnimationFrame(() => window.__keyTimes.push(performance.now() - start));
    }).observe(content, { childList: true, subtree: true, characterData: true });
    return true;`;
  const typeKeys = async (sel) => {
    await s.execute(measure, [sel]);
    await s.click(`${sel} .cm-line`);
    for (let i = 0; i < KEYS; i++) await s.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }]);
    await s.waitFor(() => s.execute(`return window.__keyTimes.length >= ${KEYS - 2};`));
    return s.execute("return window.__keyTimes;");
  };
  await s.execute(`window.__VORN_TEST__.editor.open(arguments[0]); return true;`, [lines]);
  await s.waitFor(() => s.execute(`return (${painted(".wb-tabview:not([hidden]) .cm-content")})();`));
  const oursKeys = await typeKeys(".wb-tabview:not([hidden]) .cm-content");
  await s.executeAsync(`window.__VORN_TEST__.editor.bare(arguments[0]).then(() => arguments[1]());`, [lines]);
  const bareKeys = await typeKeys(".ed-bare .cm-content");
  // On the screen: each key types "x" at the end of a fresh line; the probe watches the cell right of
  // the cursor (not the cursor itself) until it changes.
  const screenKeys = async (root) => {
    await s.click(`${root} .cm-line`);
    await s.actions([{ type: "key", id: "kb", actions: [Key.Ctrl, "\uE011", "\uE011", Key.Ctrl, "\uE010", "\uE010", Key.Enter, Key.Enter].map((value, i) => ({ type: [0, 1, 4, 6].includes(i) ? "keyDown" : "keyUp", value })) }]);
    const win = windowId("main");
    xdotool("windowfocus", "--sync", win);
    const probe = openProbe(win);
    const answers = [];
    try {
      for (let i = 0; i < KEYS; i++) {
        if (i > 0 && i % 30 === 0) await s.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: Key.Enter }, { type: "keyUp", value: Key.Enter }] }]);
        await new Promise((r) => setTimeout(r, 30 + ((i * 13) % 31)));
        const c = await s.execute(`const r = document.querySelector(arguments[0] + " .cm-cursor-primary")?.getBoundingClientRect(); return r && { x: r.left, y: r.top, h: r.height };`, [root]);
        if (!c) continue;
        answers.push(await probe.changed({ x: c.x + 2, y: c.y + 3, width: 4, height: Math.max(2, c.h - 6) }, { key: "x" }));
      }
    } finally {
      await probe.close();
    }
    return spans(answers);
  };
  const bareScreen = await screenKeys(".ed-bare");
  await s.execute("window.__VORN_TEST__.editor.closeBare(); return true;");
  const oursScreen = await screenKeys(".wb-tabview:not([hidden])");
  for (const p of [50, 99]) {
    line(`key to painted character, 10k lines (p${p})`, pct(oursKeys, p), pct(bareKeys, p));
    line(`key to character on screen, 10k lines (p${p})`, pct(oursScreen, p), pct(bareScreen, p));
  }
  if (oursScreen.missed || bareScreen.missed) console.log(`keys whose character never reached the screen: ours ${oursScreen.missed}, bare editor ${bareScreen.missed}`);
  console.log(`load average ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  await vorn.stop();
  rmSync(dir, { recursive: true, force: true });
}
