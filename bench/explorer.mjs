// Explorer timings in the real program, each against fs_read_dir of the same folder alone, sent
// from the same page in the same run:
// - opening a folder of 10,000 entries, from the click on its row to its first rows painted;
// - opening folders of the benchmark corpus (the linux-source tree's drivers/) the same way while
//   a terminal pane beside the explorer floods output.
// Every round opens a folder the explorer has not read before. Goal: at most 1.3 times the
// listing alone, plus one frame.
// Run under a display: xvfb-run -a node bench/explorer.mjs (VORN_BINARY names the program).
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { term, typeInto, waitPrompt } from "../e2e/lib/terminal.mjs";
import { corpus } from "./corpus.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 5);
const ENTRIES = 10000;
const FRAME = 1000 / 60;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, ours, peer) =>
  console.log(
    `${name.padEnd(44)} ours ${ours.toFixed(1).padStart(7)} ms   fs_read_dir ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}   goal ${(1.3 * peer + FRAME).toFixed(1)} ms`,
  );

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-explorer-"));
for (let r = 0; r < ROUNDS + 1; r++) {
  const d = join(dir, `many${r}`);
  mkdirSync(d);
  for (let i = 0; i < ENTRIES; i++) writeFileSync(join(d, `entry-${String(i).padStart(5, "0")}.txt`), "");
}

// In the page: the click on a folder's row until a row of its entries is on a painted frame, and
// fs_read_dir of that folder alone.
const OPEN = `const [path, done] = arguments;
  const row = [...document.querySelectorAll(".ex-row[data-path]")].find((e) => e.dataset.path === path);
  const t0 = performance.now();
  row.click();
  const shown = () => [...document.querySelectorAll(".ex-row[data-path]")].some((e) => e.dataset.path.startsWith(path + "/"));
  const poll = () => (shown() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(poll));
  requestAnimationFrame(poll);`;
// Scrolls the virtual list until the folder's row is rendered (the list draws only the rows in view
// and a margin), then brings it to the top, so that the rows it opens are in view.
const REVEAL = `const [path, done] = arguments;
  const list = document.querySelector(".ex-list");
  list.scrollTop = 0;
  const find = () => [...document.querySelectorAll(".ex-row[data-path]")].find((e) => e.dataset.path === path);
  const frames = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
  const step = () => {
    const row = find();
    if (row) {
      list.scrollTop += row.getBoundingClientRect().top - list.getBoundingClientRect().top;
      return frames(() => done(!!find()));
    }
    if (list.scrollTop + list.clientHeight >= list.scrollHeight) return done(false);
    list.scrollTop += list.clientHeight / 2;
    frames(step);
  };
  step();`;
const LIST = `const [path, done] = arguments;
  const t0 = performance.now();
  fetch("ipc://localhost/fs_read_dir", {
    method: "POST",
    body: new TextEncoder().encode(JSON.stringify({ path, showHidden: false, gitDecorations: true, workspace: null })),
    headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token },
  }).then((r) => r.json()).then(() => done(performance.now() - t0));`;

async function measure(s, folders) {
  const ours = [];
  const peer = [];
  for (const f of folders) {
    peer.push(await s.executeAsync(LIST, [f]));
    if (!(await s.executeAsync(REVEAL, [f]))) throw new Error(`no row for ${f}`);
    ours.push(await s.executeAsync(OPEN, [f]));
    // Closed again, so that the list stays short for the next folder's row.
    await s.execute(`[...document.querySelectorAll(".ex-row[data-path]")].find((e) => e.dataset.path === arguments[0]).click(); return true;`, [f]);
  }
  return [median(ours), median(peer)];
}

async function run(root, folders, flood) {
  const vorn = await startVorn({ args: [root] });
  const s = vorn.session;
  try {
    await s.waitFor(() => s.execute(`return !!document.querySelector(".ex-row[data-path]") && !!window.__VORN_TEST__?.terminal;`), { timeout: 30000 });
    if (flood) {
      const leaf = await s.waitFor(() => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`));
      await waitPrompt(s, leaf);
      await typeInto(s, leaf, "yes 'flooding the pane beside the explorer with output, line after line'\n");
      await s.waitFor(async () => (await term(s, "text", leaf, 5)).includes("flooding"));
    }
    // A first round warms the page and the back end; it is not counted.
    await measure(s, folders.slice(0, 1));
    return await measure(s, folders.slice(1));
  } finally {
    await vorn.stop();
  }
}

try {
  const many = Array.from({ length: ROUNDS + 1 }, (_, r) => join(dir, `many${r}`));
  const [ours, peer] = await run(dir, many, false);
  line(`open a folder of ${ENTRIES} entries`, ours, peer);

  const linux = corpus();
  if (!linux) console.log("open corpus folders while a pane floods        skipped: no /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps)");
  else {
    const drivers = join(linux, "drivers");
    const big = readdirSync(drivers)
      .filter((n) => statSync(join(drivers, n)).isDirectory())
      .map((n) => [n, readdirSync(join(drivers, n)).length])
      .sort((a, b) => b[1] - a[1])
      .slice(0, ROUNDS + 1);
    const [o, p] = await run(drivers, big.map(([n]) => join(drivers, n)), true);
    line(`open drivers/ folders (${big[big.length - 1][1]}-${big[0][1]} entries), flood`, o, p);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
