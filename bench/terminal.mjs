// Terminal view speed in the real program, each figure against peers measured in the same run:
// - throughput: `seq 1 10000000` and `cat` of a 100 MB text file in a pane, until the pane has taken
//   in the last byte, against Debian's xterm and against the back end alone (a session whose output
//   the page only counts);
// - typing latency: a key to its echo painted, p50 and p99, idle and while a second pane floods,
//   against the back end's own echo round trip;
// - memory: the web process with 10 terminal tabs of 10,000 lines each, against one idle pane.
// A run script times each workload from inside the shell: it starts the clock, runs the workload, then
// asks the terminal for its cursor position, which a terminal answers only once it has parsed
// everything before the question.
// Run under a display: xvfb-run -a node bench/terminal.mjs (VORN_BINARY names a build with test hooks).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, createWriteStream } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { afterNextPrompt, term, termAsync, waitHook, waitPrompt, waitText } from "../e2e/lib/terminal.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 3);
// VORN_BENCH_CASES picks some of throughput, latency and memory (all by default); VORN_BENCH_WEBGL=0
// draws the panes with the DOM renderer and =1 with WebGL (unset: the person's setting as stored).
const CASES = new Set((process.env.VORN_BENCH_CASES ?? "throughput,latency,memory").split(","));
const SEQ_MAX = Number(process.env.VORN_BENCH_SEQ ?? 10000000);
const CAT_MB = Number(process.env.VORN_BENCH_CAT_MB ?? 100);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-term-"));
const runScript = join(dir, "run.sh");
writeFileSync(
  runScript,
  `#!/bin/bash
out=$1; shift
t0=$EPOCHREALTIME
"$@"
stty raw -echo
printf '\\033[6n'
IFS= read -rsd R _
stty sane
t1=$EPOCHREALTIME
echo "$t0 $t1" > "$out.tmp" && mv "$out.tmp" "$out"
`,
  { mode: 0o755 },
);
const textFile = join(dir, "text.txt");
{
  const line = Array.from({ length: 99 }, (_, i) => String.fromCharCode(33 + ((i * 7) % 94))).join("") + "\n";
  const chunk = line.repeat(10000);
  const f = createWriteStream(textFile);
  for (let i = 0; i < CAT_MB; i++) if (!f.write(chunk)) await new Promise((r) => f.once("drain", r));
  await new Promise((r) => f.end(r));
}
const workloads = [
  { name: `seq 1 ${SEQ_MAX}`, argv: ["seq", "1", String(SEQ_MAX)] },
  { name: `cat of a ${CAT_MB} MB text file`, argv: ["cat", textFile] },
];

let outSeq = 0;
const freshOut = () => join(dir, `t${++outSeq}`);
const progress = (...a) => process.env.VORN_BENCH_VERBOSE && console.error(...a);
async function resultOf(out, timeoutMs = 600000) {
  progress("waiting for", out);
  const end = Date.now() + timeoutMs;
  while (!existsSync(out)) {
    if (Date.now() > end) throw new Error(`no result in ${out}`);
    await sleep(20);
  }
  const [t0, t1] = readFileSync(out, "utf8").trim().split(" ").map(Number);
  return (t1 - t0) * 1000;
}
const commandLine = (out, argv) => [runScript, out, ...argv].map((a) => `'${a}'`).join(" ") + "\r";

// VORN_BENCH_XTERM=0 leaves xterm out: under Xvfb it takes minutes for the large workloads.
const hasXterm = process.env.VORN_BENCH_XTERM !== "0" && spawnSync("sh", ["-c", "command -v xterm"]).status === 0;
async function inXterm(argv, cols, rows) {
  const out = freshOut();
  const child = spawn("xterm", ["-geometry", `${cols}x${rows}`, "-e", runScript, out, ...argv], { stdio: "ignore" });
  const exited = new Promise((r) => child.once("exit", r));
  const ms = await resultOf(out);
  await exited;
  return ms;
}

const vorn = await startVorn();
const s = vorn.session;
try {
  await waitHook(s);
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  const bash = shells.find((e) => e.path.endsWith("/bash")).path;
  await term(s, "prefs", { terminalShell: bash, terminalScrollback: 10000, ...(process.env.VORN_BENCH_WEBGL ? { terminalWebglEnabled: process.env.VORN_BENCH_WEBGL !== "0" } : {}) });
  await term(s, "layout", [{ leafId: 1, focused: true }]);
  await waitPrompt(s, 1);
  const size = await term(s, "size", 1);
  const webPid = webProcessOf();
  await sleep(2000);
  // One idle pane, before any workload has grown the page's heap.
  const base = rssKb(webPid);
  const baseKinds = residentByKind(webPid);
  const sink = await termAsync(s, "sink", bash);
  await sleep(500);

  // ---- throughput
  if (CASES.has("throughput")) {
    console.log(`throughput (${size.cols}x${size.rows} cells; each side's time starts inside its shell, so it includes the workload's own process start and no terminal's)`);
    for (const w of workloads) {
      const ours = [];
      const alone = [];
      const xterm = [];
      for (let i = 0; i < ROUNDS; i++) {
        let out = freshOut();
        await term(s, "write", 1, commandLine(out, w.argv));
        ours.push(await resultOf(out));
        out = freshOut();
        await termAsync(s, "sinkWrite", sink, commandLine(out, w.argv));
        alone.push(await resultOf(out));
        if (hasXterm) xterm.push(await inXterm(w.argv, size.cols, size.rows));
        await afterNextPrompt(s, 1, () => term(s, "write", 1, "clear\r"));
      }
      const o = median(ours);
      const a = median(alone);
      let text = `  ${w.name.padEnd(28)} ours ${o.toFixed(0).padStart(6)} ms   back end alone ${a.toFixed(0).padStart(6)} ms   ratio ${(o / a).toFixed(2)}`;
      if (hasXterm) {
        const x = median(xterm);
        text += `   xterm ${x.toFixed(0).padStart(6)} ms   ratio ${(o / x).toFixed(2)}`;
      } else text += "   (xterm left out)";
      console.log(`${text}   (medians of ${ROUNDS} runs each)`);
    }
  }

  // ---- typing latency
  if (CASES.has("latency")) {
    const KEYS = 200;
    // Each key's time is also split where its echo's bytes reached the renderer (before: the bridge
    // and the back end) and where they have been parsed (after: the wait for the frame that paints).
    async function paneEcho(leafId, gapMs = 0) {
      const times = [];
      const toParsed = [];
      const toArrived = [];
      for (let done = 0; done < KEYS; done += 10) {
        for (const [whole, parsed, arrived] of await termAsync(s, "echo", leafId, "x".repeat(10), gapMs)) {
          times.push(whole);
          toParsed.push(parsed);
          toArrived.push(arrived);
        }
        await term(s, "write", leafId, "\x15");
        // The next key counts from the cleared line: its echo must lengthen the row.
        await s.waitFor(async () => !(await term(s, "text", leafId, 1)).trimEnd().endsWith("x"), { timeout: 30000 });
        await sleep(30);
      }
      times.toParsed = toParsed;
      times.toArrived = toArrived;
      return times;
    }
    async function sinkEcho(gapMs = 0) {
      const times = [];
      for (let done = 0; done < KEYS; done += 10) {
        times.push(...(await termAsync(s, "sinkEcho", sink, "x".repeat(10), gapMs)));
        await termAsync(s, "sinkWrite", sink, "\x15");
        await sleep(30);
      }
      return times;
    }
    const report = (name, ours, peer) => {
      console.log(
        `  ${name.padEnd(28)} ours p50 ${pct(ours, 50).toFixed(1).padStart(5)} ms  p99 ${pct(ours, 99).toFixed(1).padStart(5)} ms (${ours.length} keys)   back-end echo p50 ${pct(peer, 50).toFixed(1).padStart(5)} ms  p99 ${pct(peer, 99).toFixed(1).padStart(5)} ms (${peer.length} keys)   p99 ratio ${(pct(ours, 99) / pct(peer, 99)).toFixed(2)}`,
      );
      const p = ours.toParsed;
      const a = ours.toArrived;
      console.log(
        `  ${"".padEnd(28)} of which key to echo at the renderer p50 ${pct(a, 50).toFixed(1).padStart(5)} ms  p99 ${pct(a, 99).toFixed(1).padStart(5)} ms,  to echo parsed p50 ${pct(p, 50).toFixed(1).padStart(5)} ms  p99 ${pct(p, 99).toFixed(1).padStart(5)} ms`,
      );
    };
    console.log(
      "typing latency (a key to its echo painted in the pane, against the same key through a session the page only reads; no process start on either side)",
    );
    const idle = await paneEcho(1);
    // A frame of the page right after typing, while it still draws.
    const frames = await termAsync(s, "frames", 60);
    report("idle", idle, await sinkEcho());
    console.log(`  a page frame: median ${median(frames).toFixed(1)} ms (${frames.length} frames)`);
    // Keys back to back land in the work of the frame that drew the previous echo; a person's keys
    // come some 100 ms apart.
    report("idle, a key every 100 ms", await paneEcho(1, 100), await sinkEcho(100));
    await term(s, "layout", [{ leafId: 1, focused: true }, { leafId: 3 }]);
    await waitPrompt(s, 3);
    await term(s, "write", 3, "while :; do cat " + textFile + "; done\r");
    await sleep(1000);
    try {
      report("while a second pane floods", await paneEcho(1), await sinkEcho());
    } catch (e) {
      console.log(`  while a second pane floods     no echo within the driver's script limit (${e.message.split(":").pop().trim()})`);
    }
    await term(s, "write", 3, "\x03");
    await termAsync(s, "sinkClose", sink);
    console.log(`  load average ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  }

  // ---- memory
  if (CASES.has("memory")) {
    await term(s, "layout", [{ leafId: 1, focused: true }]);
    const TABS = 10;
    const ids = Array.from({ length: TABS }, (_, i) => 100 + i);
    for (const [i, id] of ids.entries()) {
      await term(s, "layout", ids.slice(0, i + 1).map((leafId) => ({ leafId, visible: leafId === id, focused: leafId === id })));
      await waitPrompt(s, id);
      await term(s, "write", id, "seq -f 'scrollback line %g of this tab' 1 10000\r");
      await waitText(s, id, "line 10000 of this tab");
    }
    await term(s, "layout", ids.map((leafId) => ({ leafId, visible: leafId === ids[0], focused: leafId === ids[0] })));
    console.log("memory (resident size of the web process, after the tabs were filled and all but one hidden; no process start counted)");
    // Right after hiding, the pool still keeps the free renderers that hold hidden screens and the
    // page's garbage is not collected yet; the settled figure comes after the pool's reap of free
    // renderers (45 s) and is the one a person with hidden tabs lives with.
    let waited = 0;
    for (const [name, at] of [["3 s after hiding", 3], ["settled, 60 s after", 60]]) {
      await sleep((at - waited) * 1000);
      waited = at;
      const full = rssKb(webPid);
      console.log(
        `  ${TABS} tabs of 10,000 lines, ${name.padEnd(20)} ${(full / 1024).toFixed(0)} MiB   one idle pane ${(base / 1024).toFixed(0)} MiB   difference ${((full - base) / 1024).toFixed(0)} MiB   ratio ${(full / base).toFixed(2)}   (${(await term(s, "pool")).length} renderers live)`,
      );
      const kinds = residentByKind(webPid);
      console.log(
        `  ${"".padEnd(28)} of the difference: ${Object.keys(kinds).map((k) => `${k} ${((kinds[k] - (baseKinds[k] ?? 0)) / 1024).toFixed(0)} MiB`).join(", ")}`,
      );
    }
  }

} finally {
  await vorn.stop();
  rmSync(dir, { recursive: true, force: true });
}

// The web process that serves the program's window: the WebKitWebProcess below the driver.
function webProcessOf() {
  const children = new Map();
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(pid), name });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const c of children.get(pid) ?? []) {
      if (c.name.startsWith("WebKitWebProces")) found.push(c.pid);
      walk(c.pid);
    }
  };
  walk(process.pid);
  if (found.length === 0) throw new Error("no web process found");
  return found.reduce((best, pid) => (rssKb(pid) > rssKb(best) ? pid : best));
}

// Resident memory of the process by the kind of mapping: the C heap ([heap]), anonymous maps (the
// script engine's heap, large allocations, other threads' C heaps), the GPU driver's maps and the
// mapped files (code, fonts).
function residentByKind(pid) {
  const out = { "C heap": 0, "anonymous maps": 0, "GPU driver": 0, files: 0 };
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (m) {
      const name = m[1];
      kind = name === "[heap]" ? "C heap" : name.includes("/dri") ? "GPU driver" : name.startsWith("/") && !name.startsWith("/memfd") ? "files" : "anonymous maps";
      continue;
    }
    const r = /^Rss:\s+(\d+)/.exec(line);
    if (r && kind) out[kind] += Number(r[1]);
  }
  return out;
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : 0;
}
