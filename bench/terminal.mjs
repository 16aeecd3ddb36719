// Terminal view speed in the real program, each figure against peers measured in the same run:
// - throughput: `seq 1 10000000` and `cat` of a 100 MB text file in a pane, until the pane has taken
//   in the last byte, against Debian's xterm and against the back end alone (a session whose output
//   the page only counts);
// - typing latency: a key to its echo painted, p50 and p99, idle and while a second pane floods,
//   against the back end's own echo round trip;
// - key to screen: a key pressed on the X keyboard until the pane's answer is on the X screen (not
//   the page's idea of it), idle and while a second pane floods, against the same shell loop in each
//   peer terminal; with where our time goes (X to the page's key event, to the echo's bytes at the
//   renderer, to their parse, render and page frame, to the screen), and which step the slowest
//   keys lost their time in;
// - typing under searches: Enter on a typed command until the command runs (its own clock), while
//   twelve content searches walk the benchmark corpus, against the same with none running (goal:
//   within 200 ms);
// - memory: the whole process tree (proportional set size, and beside it the private pages) with one
//   idle pane (goal: at most 180 MiB), and with 10 terminal tabs of 10,000 lines each against one idle
//   pane (goal: at most 100 MiB more).
// A run script times each workload from inside the shell: it starts the clock, runs the workload, then
// asks the terminal for its cursor position, which a terminal answers only once it has parsed
// everything before the question.
// Run under a display: xvfb-run -a node bench/terminal.mjs (VORN_BINARY names a build with test hooks).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, createWriteStream } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { windowId } from "../e2e/lib/screen.mjs";
import { afterNextPrompt, term, termAsync, typeInto, waitHook, waitPrompt, waitText } from "../e2e/lib/terminal.mjs";
import { xdotool } from "../e2e/lib/xwindow.mjs";
import { corpus } from "./corpus.mjs";
import { peers, privateKb, processName, processTree, pssKb, startPeer, windowSize } from "./peers.mjs";
import { openProbe, spans } from "./screen.mjs";
import { timedRuns } from "./timed-run.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 3);
// VORN_BENCH_CASES picks some of throughput, latency, screen, searches and memory (all by default;
// scripts/bench runs memory alone, since its differences are taken from the program's start);
// VORN_BENCH_WEBGL=0
// draws the panes with the DOM renderer and =1 with WebGL (unset: the person's setting as stored).
const CASES = new Set((process.env.VORN_BENCH_CASES ?? "throughput,latency,screen,searches,memory").split(","));
const SEQ_MAX = Number(process.env.VORN_BENCH_SEQ ?? 10000000);
const CAT_MB = Number(process.env.VORN_BENCH_CAT_MB ?? 100);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-term-"));
// Timed to the cursor position report.
const runs = timedRuns(dir, "\\033[6n", "R");
const runScript = runs.script;
// Each key toggles a run of one colour at the start of the top row: on, then off again.
const MARK = [255, 0, 170];
const loopScript = join(dir, "loop.sh");
writeFileSync(
  loopScript,
  `clear
printf '\\033[?25l'
while IFS= read -rsn1 k; do printf '\\r\\033[48;2;${MARK.join(";")}m%20s\\033[0m on' ''; IFS= read -rsn1 k; printf '\\r\\033[K'; done
`,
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

const freshOut = runs.fresh;
const progress = (...a) => process.env.VORN_BENCH_VERBOSE && console.error(...a);
function resultOf(out, timeoutMs) {
  progress("waiting for", out);
  return runs.result(out, timeoutMs);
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

// The steps of each key's way, as time from the X key press to each: the page's key event, the
// first write to the renderer after it (the echo's bytes), the parse, the render and the page
// frame that show the answer, and the screen.
const STEP_NAMES = ["key event", "bytes", "parsed", "render", "frame", "screen"];
function keySteps(answers, w) {
  const n = answers.filter((a) => a.end !== null).length;
  if (n < answers.length || w.down.length < n) return null;
  return answers.map((a, i) => {
    const bytes = w.write.find((t) => t >= w.down[i]) ?? NaN;
    const x = [w.down[i], bytes, w.parsed[i] ?? NaN, w.render[i] ?? NaN, w.frame[i] ?? NaN, a.end].map((t) => t - a.start);
    x.whole = a.end - a.start;
    return x;
  });
}

const vorn = await startVorn();
const s = vorn.session;
try {
  await waitHook(s);
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  const bash = shells.find((e) => e.path.endsWith("/bash")).path;
  // Stored, as the settings window stores it: the page's own settings load would undo a pref set
  // only in the page.
  if (process.env.VORN_BENCH_WEBGL) await s.writePref("terminalWebglEnabled", process.env.VORN_BENCH_WEBGL !== "0");
  await term(s, "prefs", { terminalShell: bash, terminalScrollback: 10000 });
  await term(s, "layout", [{ leafId: 1, focused: true }]);
  await waitPrompt(s, 1);
  const size = await term(s, "size", 1);
  const webPid = webProcessOf();
  await sleep(2000);
  // One idle pane, before any workload has grown the page's heap.
  const base = treePssKb();
  const basePrivate = treePrivateKb();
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
        `  ${name.padEnd(28)} ours p50 ${pct(ours, 50).toFixed(1).padStart(5)} ms  p99 ${pct(ours, 99).toFixed(1).padStart(5)} ms (${ours.length} keys)   back-end echo p50 ${pct(peer, 50).toFixed(1).padStart(5)} ms  p99 ${pct(peer, 99).toFixed(1).padStart(5)} ms (${peer.length} keys)   p99 ratio ${(pct(ours, 99) / pct(peer, 99)).toFixed(2)}   goal p50 3 ms  p99 8 ms`,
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

  // ---- key to screen
  if (CASES.has("screen")) {
    const KEYS = Number(process.env.VORN_BENCH_SCREEN_KEYS ?? 200);
    // Each press toggles the run; the probe waits for it to show or go. A key every 40-70 ms, out of
    // step with the frames.
    async function keysToScreen(win, rect, run) {
      xdotool("windowfocus", "--sync", win);
      const probe = openProbe(win);
      const answers = [];
      try {
        for (let i = 0; i < KEYS; i++) {
          await sleep(40 + ((i * 13) % 31));
          const a = await (i % 2 === 0 ? probe.seen : probe.gone)(rect, MARK, run, { key: "x" });
          answers.push(a);
          progress("key", a.start.toFixed(3), a.end?.toFixed(3));
          // A lost answer leaves the loop's state unknown: stop there.
          if (a.end === null) break;
        }
      } finally {
        await probe.close();
      }
      return answers;
    }
    // Without the timeline hook: the key events alone (no frame loop, which would make the page
    // draw every frame).
    const pageWatch = `const w = (window.__screenKeys = { down: [], write: [], parsed: [], render: [], frame: [] });
      const now = () => performance.timeOrigin + performance.now();
      window.addEventListener("keydown", (e) => e.key === "x" && w.down.push(now()), { capture: true });
      return true;`;
    const fmt = (xs) => `p50 ${pct(xs, 50).toFixed(1).padStart(5)} ms  p99 ${pct(xs, 99).toFixed(1).padStart(5)} ms (${xs.length} keys${xs.missed ? `, ${xs.missed} lost` : ""})`;
    async function ours(name) {
      await afterNextPrompt(s, 1, () => term(s, "write", 1, "clear\r"));
      await term(s, "write", 1, `bash ${loopScript}\r`);
      await s.waitFor(async () => (await term(s, "rows", 1))?.[0] === "", { timeout: 10000 });
      await sleep(300);
      // A build without the timeline hook gives the key events alone.
      const timeline = await s.execute("return typeof window.__VORN_TEST__.terminal.keyTimeline === 'function';");
      await (timeline ? term(s, "keyTimeline", 1) : s.execute(pageWatch));
      const pane = await s.rect(`[data-leaf-id="1"] .xterm-screen`);
      const cell = await term(s, "cell", 1);
      const rect = { x: pane.x, y: pane.y, width: Math.min(pane.width, cell.width * 24), height: cell.height };
      const answers = await keysToScreen(windowId("main"), rect, cell.width * 15);
      const w = timeline ? await term(s, "keyTimelineStop") : await s.execute("return window.__screenKeys;");
      await term(s, "write", 1, "\x03");
      const whole = spans(answers);
      console.log(`  ${name.padEnd(28)} ours ${fmt(whole)}   goal p50 ${(1000 / 60 + 5).toFixed(1)} ms  p99 ${(2000 / 60).toFixed(1)} ms`);
      // The split holds where every key has its page event and each step its toggle of the row.
      const steps = keySteps(answers, w);
      if (steps) {
        const line = (label, keys) =>
          console.log(
            `  ${"".padEnd(28)} ${label}: ${STEP_NAMES.map((n, k) => `${n} ${median(keys.map((x) => x[k])).toFixed(1)}`).join(", ")} ms`,
          );
        line("p50 of each step, X key to", steps);
        // Each step's own time, from the step before it: its p99 says which one has a tail.
        const own = steps.map((x) => x.map((t, k) => (k === 0 ? t : Math.max(0, t - Math.max(...x.slice(0, k).filter((v) => !Number.isNaN(v)))))));
        console.log(
          `  ${"".padEnd(28)} p99 of each step's own time: ${STEP_NAMES.map((n, k) => `${n} ${pct(own.map((x) => x[k]).filter((v) => !Number.isNaN(v)), 99)?.toFixed(1) ?? "-"}`).join(", ")} ms`,
        );
        // The keys of the tail: which step grew.
        const cut = pct(steps.map((x) => x.whole), 95);
        const tail = steps.filter((x) => x.whole >= cut);
        line(`median of the ${tail.length} slowest keys (>= ${cut.toFixed(1)} ms)`, tail);
        for (const x of tail.sort((a, b) => b.whole - a.whole))
          progress("slow key", x.whole.toFixed(1), STEP_NAMES.map((n, k) => `${n} ${x[k].toFixed(1)}`).join(" "));
      }
      return whole;
    }
    console.log("key to screen (a key pressed through the X keyboard until the answer is on the X screen; each key toggles a coloured run from a shell loop)");
    const idle = await ours("idle");
    await term(s, "layout", [{ leafId: 1, focused: true }, { leafId: 3 }]);
    await waitPrompt(s, 3);
    await term(s, "write", 3, "while :; do cat " + textFile + "; done\r");
    await sleep(1000);
    await ours("while a second pane floods");
    await term(s, "write", 3, "\x03");
    await term(s, "layout", [{ leafId: 1, focused: true }]);
    const size = await term(s, "size", 1);
    const peerTimes = [];
    for (const peer of peers()) {
      const p = startPeer(peer, size, ["bash", loopScript]);
      try {
        const win = await p.windowId();
        await sleep(1500);
        const { width } = windowSize(win);
        const cellWidth = width / size.cols;
        const times = spans(await keysToScreen(win, { x: 0, y: 0, width: Math.min(width, cellWidth * 30), height: 40 }, cellWidth * 12));
        peerTimes.push({ name: peer.name, times });
        console.log(`  ${"idle, " + peer.name.padEnd(22)} ${fmt(times)}   ours p50 ratio ${(pct(idle, 50) / pct(times, 50)).toFixed(2)}  p99 ratio ${(pct(idle, 99) / pct(times, 99)).toFixed(2)}`);
      } catch (e) {
        console.log(`  ${"idle, " + peer.name.padEnd(22)} not measured (${e.message})`);
      } finally {
        await p.stop();
      }
    }
    console.log(`  load average ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  }

  // ---- typing while twelve content searches run
  if (CASES.has("searches")) {
    const tree = corpus();
    if (!tree) console.log("typing under twelve searches   skipped: no /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps)");
    else {
      const ROUNDS_TYPED = 8;
      // Searches for text found nowhere, so each walks and reads the whole tree; started again as they end.
      const startSearches = (n) =>
        s.execute(
          `const [root, n] = arguments;
           const w = (window.__searches ??= { running: 0, stop: false, done: 0 });
           w.stop = false;
           const one = (k) => {
             w.running++;
             fetch("ipc://localhost/fs_grep", { method: "POST", body: new TextEncoder().encode(JSON.stringify({ pattern: "zq_never_found_" + k + "_[0-9]{3}", root, maxResults: 10 })),
               headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token } })
               .then(async (r) => { const t = await r.text(); if (r.ok) w.files = JSON.parse(t).files_scanned ?? w.files; else w.failed = t; }).catch((e) => (w.failed = String(e))).finally(() => { w.running--; w.done++; if (!w.stop) one(k); });
           };
           for (let k = 0; k < n; k++) one(k);
           return true;`,
          [tree, n],
        );
      // Enter on a typed command until it runs: the command writes its own clock.
      async function typed() {
        const times = [];
        for (let i = 0; i < ROUNDS_TYPED; i++) {
          const out = freshOut();
          // The command is on its line (echoed) before Enter; the next round starts at the next prompt.
          await typeInto(s, 1, `date +%s.%N > ${out}.tmp && mv ${out}.tmp ${out}`);
          await waitText(s, 1, `mv ${out}.tmp ${out}`, { timeout: 60000, lines: 5 });
          await sleep(200);
          await afterNextPrompt(
            s,
            1,
            async () => {
              const t0 = Date.now();
              await typeInto(s, 1, "\n");
              while (!existsSync(out)) await sleep(5);
              times.push(Number(readFileSync(out, "utf8").trim()) * 1000 - t0);
            },
            { timeout: 60000 },
          );
          await sleep(300);
        }
        return times;
      }
      await term(s, "layout", [{ leafId: 1, focused: true }]);
      await waitPrompt(s, 1);
      const idle = await typed();
      await startSearches(12);
      await sleep(1000);
      const busy = await typed();
      const w = await s.execute("window.__searches.stop = true; return window.__searches;");
      if (w.failed) console.log(`  a search failed: ${w.failed}`);
      console.log("typing under twelve searches (Enter on a typed command until the command runs, by its own clock)");
      console.log(
        `  Enter to the command running   ours p50 ${median(busy).toFixed(0).padStart(5)} ms  max ${Math.max(...busy).toFixed(0).padStart(5)} ms (${busy.length} commands, ${w.running} searches running at the end, ${w.done} ended, ${w.files ?? "?"} files read by the last)   none running p50 ${median(idle).toFixed(0).padStart(4)} ms  max ${Math.max(...idle).toFixed(0)} ms   ratio ${(median(busy) / median(idle)).toFixed(2)}   goal 200 ms`,
      );
      await s.waitFor(() => s.execute("return window.__searches.running === 0;"), { timeout: 120000 }).catch(() => {});
    }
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
    console.log("memory (proportional set size of the whole process tree: the program, its web and network processes, the shells; after the tabs were filled and all but one hidden)");
    // Right after hiding, the pool still keeps the free renderers that hold hidden screens and the
    // page's garbage is not collected yet; the settled figure comes after the pool's reap of free
    // renderers (45 s) and is the one a person with hidden tabs lives with.
    // The private pages beside each proportional figure: the proportional one also moves with what
    // other WebKit processes on the machine share at the moment.
    const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
    console.log(`  ${"one idle pane, before any workload".padEnd(45)} ${mib(base)} (goal 180)   private ${mib(basePrivate)}`);
    let waited = 0;
    for (const [name, at] of [["3 s after hiding", 3], ["settled, 60 s after", 60]]) {
      await sleep((at - waited) * 1000);
      waited = at;
      const full = treePssKb();
      const fullPrivate = treePrivateKb();
      console.log(
        `  ${TABS} tabs of 10,000 lines, ${name.padEnd(20)} ${mib(full)}   one idle pane ${mib(base)}   difference ${mib(full - base)} (goal 100)   ratio ${(full / base).toFixed(2)}   private ${mib(fullPrivate)}, difference ${mib(fullPrivate - basePrivate)}   (${(await term(s, "pool")).length} renderers live)`,
      );
      const kinds = residentByKind(webPid);
      console.log(
        `  ${"".padEnd(28)} of the web process's resident growth: ${Object.keys(kinds).map((k) => `${k} ${((kinds[k] - (baseKinds[k] ?? 0)) / 1024).toFixed(0)} MiB`).join(", ")}`,
      );
    }
  }

} finally {
  await vorn.stop();
  rmSync(dir, { recursive: true, force: true });
}

// The program and every process it started: what this run started, less the driver.
function programTree() {
  return processTree(process.pid).filter((p) => p !== process.pid && processName(p) !== "WebKitWebDriver");
}
function treePssKb() {
  return programTree().reduce((sum, p) => sum + pssKb(p), 0);
}
function treePrivateKb() {
  return programTree().reduce((sum, p) => sum + privateKb(p), 0);
}

// The web process that serves the program's window: the largest WebKitWebProcess below the driver.
function webProcessOf() {
  const found = programTree().filter((p) => processName(p)?.startsWith("WebKitWebProces"));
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
