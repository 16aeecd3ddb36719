// The terminal against the fastest terminals, in one run and at one grid size (the pane's):
// - throughput: the same byte streams through Vorn's pane and through each peer (alacritty, kitty,
//   xfce4-terminal, xterm): plain ASCII log text, the same with heavy SGR colouring, wide Unicode (CJK
//   and emoji), a `top`-like redraw in a scrolling region with cursor motion, and text written one
//   byte a write. Each is timed from inside the terminal's shell until the terminal answers a DA1
//   query sent after the stream (a terminal answers only once it has parsed everything before it).
//   Each line prints every side and ours against the fastest peer (goal: at most 0.9).
// - memory: one idle terminal (its shell at the prompt), proportional set size of the whole process
//   tree (Vorn: the program, its web and network processes and the shell), against each peer.
// Run under a display: xvfb-run -a node bench/terminal-peers.mjs (VORN_BINARY names a build with test
// hooks; VORN_BENCH=1 scripts/install-deps installs the peers).
import { mkdtempSync, rmSync, writeFileSync, createWriteStream } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { afterNextPrompt, term, waitHook, waitPrompt } from "../e2e/lib/terminal.mjs";
import { peers, processName, processTree, pssKb, startPeer } from "./peers.mjs";
import { timedRuns } from "./timed-run.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 3);
const MB = Number(process.env.VORN_BENCH_PEERS_MB ?? 8);
const GOAL = 0.9;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-peers-"));
// Timed to the device attributes answer.
const runs = timedRuns(dir, "\\033[c", "c");
const runScript = runs.script;

// ---- the byte streams, each about MB megabytes (the one-byte writes far fewer)
async function writeStream(name, piece) {
  const file = join(dir, name);
  const f = createWriteStream(file);
  let n = 0;
  for (let i = 0; n < MB * 1024 * 1024; i++) {
    const chunk = piece(i);
    n += Buffer.byteLength(chunk);
    if (!f.write(chunk)) await new Promise((r) => f.once("drain", r));
  }
  await new Promise((r) => f.end(r));
  return file;
}
const levels = ["INFO ", "WARN ", "ERROR", "DEBUG"];
const logLine = (i) => `2026-12-17 06:${String(i % 60).padStart(2, "0")}:${String((i * 7) % 60).padStart(2, "0")}.${String(i % 1000).padStart(3, "0")} ${levels[i % 4]} [worker-${i % 16}] request ${i} served in ${i % 97} ms from cache shard ${i % 13}\n`;
const sgr = (i) =>
  `\x1b[2m2026-12-17 06:${String(i % 60).padStart(2, "0")}\x1b[0m \x1b[1;${31 + (i % 4)}m${levels[i % 4]}\x1b[0m \x1b[38;5;${i % 256}m[worker-${i % 16}]\x1b[0m request \x1b[38;2;${i % 256};${(i * 3) % 256};${(i * 7) % 256}m${i}\x1b[0m served in \x1b[4m${i % 97} ms\x1b[24m from \x1b[48;5;${(i * 5) % 256}mcache\x1b[0m shard \x1b[3m${i % 13}\x1b[23m\n`;
const wide = (i) => `${i} 日本語のテキストと中文字符和한국어 문장 🙂🚀✨🎉 mixed with ascii ${"漢字".repeat(1 + (i % 8))} 👍🏽\n`;
// A full screen redraw each frame: a header outside the scrolling region, process rows placed by
// cursor motion, then a few lines scrolled inside the region.
const topFrame = (rows) => (i) => {
  let f = `\x1b[H\x1b[1;${rows}r\x1b[1;1H\x1b[7m top - ${i} up 2 days, load average: 1.${i % 100} \x1b[K\x1b[0m`;
  f += `\x1b[5;${rows}r`;
  for (let r = 5; r <= rows; r++) f += `\x1b[${r};1H\x1b[${r % 3 === 0 ? "1;32" : "0"}m${String(1000 + ((i + r) % 9000)).padStart(6)} user  20   0 ${String((i * r) % 99999).padStart(7)} ${((i + r) % 100).toString().padStart(3)}.0 S  proc-${(i + r) % 500}\x1b[K\x1b[0m`;
  f += `\x1b[${rows};1H\n\n\n\x1b[r`;
  return f;
};

const vorn = await startVorn();
const s = vorn.session;
try {
  await waitHook(s);
  // ---- memory of one idle terminal: the window as it opens, with its one terminal tab at the
  // prompt, before any stream has grown a side (and before the panes the streams run in)
  await s.waitFor(() => s.execute("return !!document.querySelector('.wb-tab');"), { timeout: 30000 });
  await sleep(4000);
  // Every process this run started except the driver: the program and what it started.
  const ourTree = () => processTree(process.pid).filter((p) => p !== process.pid && !["WebKitWebDriver", "node"].includes(processName(p)));
  const treeMiB = (pids) => pids.reduce((sum, p) => sum + pssKb(p), 0) / 1024;
  const memory = [{ name: "Vorn", mib: treeMiB(ourTree()) }];

  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  const bash = shells.find((e) => e.path.endsWith("/bash")).path;
  await term(s, "prefs", { terminalShell: bash });
  await term(s, "layout", [{ leafId: 1, focused: true }]);
  await waitPrompt(s, 1);
  const grid = await term(s, "size", 1);
  const found = peers();

  for (const peer of found) {
    const p = startPeer(peer, grid, ["bash"]);
    try {
      await p.windowId();
      await sleep(3000);
      memory.push({ name: peer.name, mib: treeMiB(processTree(p.child.pid)) });
    } catch (e) {
      memory.push({ name: peer.name, error: e.message });
    } finally {
      await p.stop();
    }
  }

  // ---- throughput
  const streams = [
    { name: "plain ASCII log text", file: await writeStream("plain.txt", logLine) },
    { name: "SGR-heavy log text", file: await writeStream("sgr.txt", sgr) },
    { name: "wide Unicode (CJK, emoji)", file: await writeStream("wide.txt", wide) },
    { name: "top-like redraw in a region", file: await writeStream("top.txt", topFrame(grid.rows)) },
  ];
  const oneByte = join(dir, "one-byte.py");
  writeFileSync(oneByte, "import os, sys\ndata = open(sys.argv[1], 'rb').read()[: int(sys.argv[2])]\nfor i in range(len(data)):\n    os.write(1, data[i : i + 1])\n");
  const oneByteBytes = Math.min(MB, 1) * 128 * 1024;
  const cases = [
    ...streams.map((c) => ({ name: `${c.name}, ${MB} MB`, argv: ["cat", c.file] })),
    { name: `1-byte writes, ${oneByteBytes / 1024} KB`, argv: ["python3", oneByte, streams[0].file, String(oneByteBytes)] },
  ];

  const freshOut = runs.fresh;
  const resultOf = runs.result;
  const quoted = (argv) => argv.map((a) => `'${a}'`).join(" ");
  async function inVorn(argv) {
    const out = freshOut();
    await term(s, "write", 1, `${quoted([runScript, out, ...argv])}\r`);
    const ms = await resultOf(out);
    await afterNextPrompt(s, 1, () => term(s, "write", 1, "clear\r"));
    return ms;
  }
  async function inPeer(peer, argv) {
    const out = freshOut();
    const p = startPeer(peer, grid, [runScript, out, ...argv]);
    try {
      return await resultOf(out, 300000);
    } finally {
      await p.stop();
    }
  }

  console.log(`throughput (${grid.cols}x${grid.rows} cells on every side; medians of ${ROUNDS} runs; time from inside the shell to the DA1 answer after the stream)`);
  for (const c of cases) {
    const ours = [];
    const theirs = new Map(found.map((p) => [p.name, []]));
    for (let i = 0; i < ROUNDS; i++) {
      ours.push(await inVorn(c.argv));
      for (const peer of found) {
        try {
          theirs.get(peer.name).push(await inPeer(peer, c.argv));
        } catch {
          // counted as missing below
        }
      }
    }
    const o = median(ours);
    const sides = found.filter((p) => theirs.get(p.name).length > 0).map((p) => ({ name: p.name, ms: median(theirs.get(p.name)) }));
    const fastest = sides.reduce((best, x) => (best === null || x.ms < best.ms ? x : best), null);
    const text = sides.map((x) => `${x.name} ${x.ms.toFixed(0)} ms`).join("   ");
    console.log(
      `  ${c.name.padEnd(40)} ours ${o.toFixed(0).padStart(6)} ms   ${text}   ${fastest ? `ratio to the fastest (${fastest.name}) ${(o / fastest.ms).toFixed(2)}   goal ${GOAL.toFixed(2)}` : "(no peer measured)"}`,
    );
  }

  console.log("memory (one idle terminal with its shell at the prompt; proportional set size of the whole process tree)");
  const peerMemory = memory.filter((m) => m.name !== "Vorn" && m.mib !== undefined);
  const least = peerMemory.reduce((best, x) => (best === null || x.mib < best.mib ? x : best), null);
  console.log(
    `  one idle terminal                        ours ${memory[0].mib.toFixed(0).padStart(6)} MiB   ${memory
      .slice(1)
      .map((m) => (m.error ? `${m.name} not measured (${m.error})` : `${m.name} ${m.mib.toFixed(0)} MiB`))
      .join("   ")}   ${least ? `ratio to the least (${least.name}) ${(memory[0].mib / least.mib).toFixed(2)}   ` : ""}goal 180 MiB`,
  );
  console.log(`  load average ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  await vorn.stop();
  rmSync(dir, { recursive: true, force: true });
}
