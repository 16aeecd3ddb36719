// The palette's fuzzy ranking over the benchmark corpus's file paths, one key press at a time
// (each prefix of a query is one press), against `fzf --filter` of the same prefix over the same
// list in the same run. Prints p50 and p99 of both and their ratio. Goal: p99 under 50 ms and at
// most 1.0 times fzf.
// Run: node bench/palette.mjs (needs the linux-source package and fzf).
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { performance } from "node:perf_hooks";

import ts from "../frontend/node_modules/typescript/lib/typescript.js";
import { corpus } from "./corpus.mjs";

const QUERIES = (process.env.VORN_BENCH_QUERIES ?? "makefile,kconfig,drvnetintel,ext4inode,sched/core,usbhidcore,arm64dts").split(",");

// The matcher as the page runs it: the source file, compiled alone.
async function loadMatcher() {
  const src = readFileSync(new URL("../frontend/src/palette/fuzzy.ts", import.meta.url), "utf8");
  const js = ts.transpileModule(src, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  return import(`data:text/javascript;base64,${Buffer.from(js).toString("base64")}`);
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const root = corpus();
if (!root) {
  console.log("palette file ranking                         skipped: no /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps)");
  process.exit(0);
}
if (spawnSync("fzf", ["--version"]).status !== 0) {
  console.log("palette file ranking                         skipped: no fzf on PATH");
  process.exit(0);
}

const listed = spawnSync("find", [root, "-type", "f", "-not", "-path", "*/.git/*"], { encoding: "utf8", maxBuffer: 1 << 28 });
const paths = listed.stdout.split("\n").filter(Boolean).map((p) => relative(root, p));
const input = paths.join("\n");
const { fuzzyScore } = await loadMatcher();

// Scores every path, keeps the matches, best first (ties in list order), as the palette orders rows.
// Score and position share one sort key: the score above, the reversed position below.
const SLOTS = 2 ** 20;
if (paths.length >= SLOTS) throw new Error("more paths than sort slots");
const keys = new Float64Array(paths.length);
function rank(term) {
  let n = 0;
  for (let i = 0; i < paths.length; i++) {
    const s = fuzzyScore(term, paths[i]);
    if (s !== null) keys[n++] = (s + 4096) * SLOTS + (SLOTS - 1 - i);
  }
  const hits = keys.subarray(0, n).sort().reverse();
  return Array.from(hits, (k) => SLOTS - 1 - (k % SLOTS));
}

const ours = [];
const peer = [];
let oursHits = 0;
let peerHits = 0;
rank(QUERIES[0]); // warm the matcher
for (const q of QUERIES) {
  for (let n = 1; n <= q.length; n++) {
    const term = q.slice(0, n);
    let t = performance.now();
    oursHits += rank(term).length;
    ours.push(performance.now() - t);
    t = performance.now();
    const r = spawnSync("fzf", ["--filter", term], { input, encoding: "utf8", maxBuffer: 1 << 28 });
    peer.push(performance.now() - t);
    peerHits += r.stdout ? r.stdout.split("\n").length - 1 : 0;
  }
}

const row = (name, a, b) =>
  console.log(`${name.padEnd(44)} ours ${a.toFixed(1).padStart(7)} ms   fzf --filter ${b.toFixed(1).padStart(7)} ms   ratio ${(a / b).toFixed(2)}`);
console.log(`${paths.length} paths, ${ours.length} key presses; matches ours ${oursHits}, fzf ${peerHits}`);
row("file ranking per key press, p50", pct(ours, 50), pct(peer, 50));
row("file ranking per key press, p99", pct(ours, 99), pct(peer, 99));
