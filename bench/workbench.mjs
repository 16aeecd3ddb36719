// Workbench timings in the real program, each against a peer measured in the same run:
// - start: the program started until its first prompt is on the X screen, with a fresh home and
//   again on the home it left (a restart), against a bare WebKitGTK window (bench/probe/bare_view)
//   until its small page is on the screen (goal: at most 1.2 times it);
// - a new terminal tab, from the click on "Terminal" to the shell's first prompt painted, against
//   pty_open alone (the command and the shell's prompt arriving, with no front end in between);
// - switching between two spaces of five tabs each until the next frame is painted, against an
//   idle frame of the same page.
// Run under a display: xvfb-run -a node bench/workbench.mjs (VORN_BINARY names the program).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { startVorn, vornBinary } from "../e2e/lib/driver.mjs";
import { newSpace } from "../e2e/lib/spaces.mjs";
import { openProbe, probePath } from "./screen.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 8);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Medians of each side's runs, with their counts and what the times hold.
const line = (name, ours, peer, peerName, note) =>
  console.log(
    `${name.padEnd(34)} ours ${median(ours).toFixed(1).padStart(7)} ms (${ours.length} runs)   ${peerName} ${median(peer).toFixed(1).padStart(7)} ms (${peer.length} runs)   ratio ${(median(ours) / median(peer)).toFixed(2)}   difference ${(median(ours) - median(peer)).toFixed(1)} ms   (${note})`,
  );

// Whether a tab view's terminal shows text: its renderer is not hidden, and the DOM renderer's rows,
// or the renderer's buffer through the terminal view's test hook where the build carries it (the
// WebGL renderer draws on a canvas), hold text.
const painted = `const painted = (view) => {
  const leaf = view?.querySelector("[data-leaf-id]");
  if (!leaf) return false;
  const host = leaf.querySelector("[data-vorn-slot]");
  if (!host || getComputedStyle(host).visibility === "hidden") return false;
  const hook = window.__VORN_TEST__?.terminal;
  if (hook) return !!hook.text(Number(leaf.dataset.leafId), 50)?.trim();
  return !!leaf.querySelector(".xterm-rows")?.textContent.trim();
};`;

// ---- start: each side is started bare (no driver) and timed from its spawn to its first screen
// holding a run of the mark colour: the prompt (a shell prompt drawn on that colour) or the page's block.
const MARK = [255, 0, 170];
async function toScreen(argv, env, findWindow) {
  const t0 = Date.now();
  const child = spawn(argv[0], argv.slice(1), { stdio: "ignore", env: { ...process.env, ...env } });
  const exited = new Promise((r) => child.once("exit", r));
  try {
    let win = null;
    while (!win) {
      if (Date.now() - t0 > 30000) throw new Error(`${argv[0]} showed no window`);
      win = findWindow();
      if (!win) await new Promise((r) => setTimeout(r, 10));
    }
    const probe = openProbe(win);
    const a = await probe.seen({ x: 0, y: 0, width: 1600, height: 1200 }, MARK, 150, { timeout: 30000 });
    await probe.close();
    if (a.end === null) throw new Error(`${argv[0]}: nothing on the screen`);
    return a.end - t0;
  } finally {
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(killer);
  }
}
const shown = (...args) => spawnSync("xdotool", ["search", "--onlyvisible", ...args], { encoding: "utf8" }).stdout.trim().split("\n")[0] || null;
const bareView = join(dirname(probePath()), "bare_view");
const startHome = mkdtempSync(join(tmpdir(), "vorn-bench-start-"));
// The prompt: twenty cells on the mark colour, then the usual "$ ".
writeFileSync(join(startHome, ".bashrc"), `PS1='\\[\\e[48;2;${MARK.join(";")}m\\]                    \\[\\e[0m\\] \\$ '\n`);
const homeEnv = { HOME: startHome, XDG_DATA_HOME: join(startHome, "data"), XDG_CONFIG_HOME: join(startHome, "config"), XDG_CACHE_HOME: join(startHome, "cache"), SHELL: "/bin/bash" };
const first = [];
const again = [];
const bare = [];
try {
  for (let i = 0; i < Math.max(2, Math.floor(ROUNDS / 2)); i++) {
    for (const d of ["data", "config", "cache"]) rmSync(join(startHome, d), { recursive: true, force: true });
    first.push(await toScreen([vornBinary], homeEnv, () => shown("--classname", "^vorn$")));
    again.push(await toScreen([vornBinary], homeEnv, () => shown("--classname", "^vorn$")));
    bare.push(await toScreen([bareView, "vorn-bench-bare"], {}, () => shown("--name", "^vorn-bench-bare$")));
  }
} finally {
  rmSync(startHome, { recursive: true, force: true });
}
line("start to first prompt on screen", first, bare, "bare WebKitGTK window", "goal ratio 1.20; a fresh home");
line("restart to first prompt on screen", again, bare, "bare WebKitGTK window", "goal ratio 1.20; the home the last start left");

const vorn = await startVorn();
const s = vorn.session;
try {
  await s.waitFor(() => s.execute("return document.querySelectorAll('.wb-tab').length === 1 && !!document.querySelector('.wb-space-name');"));
  await s.waitFor(() => s.execute(`${painted} return painted(document.querySelector(".wb-tabview:not([hidden])"));`), { timeout: 20000 });

  // ---- new terminal tab vs pty_open alone
  const tabTimes = [];
  const ptyTimes = [];
  for (let i = 0; i < ROUNDS; i++) {
    await s.click(".wb-newtab");
    await s.waitFor(() => s.execute("return !!document.querySelector('.wb-menu .wb-menuitem');"));
    tabTimes.push(
      await s.executeAsync(`
        const done = arguments[0];
        ${painted}
        const before = new Set([...document.querySelectorAll(".wb-tabview")].map((e) => e.dataset.tabId));
        const t0 = performance.now();
        document.querySelector(".wb-menu .wb-menuitem").click();
        const check = () => {
          const view = [...document.querySelectorAll(".wb-tabview")].find((e) => !before.has(e.dataset.tabId));
          if (view && painted(view)) { done(performance.now() - t0); return true; }
          return false;
        };
        // Checked on every frame: a canvas renderer paints without changing the DOM.
        const poll = () => check() || requestAnimationFrame(poll);
        requestAnimationFrame(poll);`),
    );
    // The peer starts once the new pane has settled (its GPU renderer, which takes over after the
    // prompt, has had its first frame), so work left from our side does not slow the peer's.
    await s
      .waitFor(() => s.execute("const h = window.__VORN_TEST__?.terminal; return !h || h.pool().every((p) => p.current === null || p.parked || p.webgl);"), { timeout: 3000, interval: 20 })
      .catch(() => {});
    await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
    ptyTimes.push(
      await s.executeAsync(`
        const done = arguments[0];
        const rx = window.__VORN_RX__;
        const id = 4000000000 + Math.floor(Math.random() * 1000000);
        const key = "0123456789abcdef0123456789abcdef";
        const t0 = performance.now();
        let sid = null;
        let seen = "";
        // The prompt is there once the integration's mark of its end has come.
        window.__VORN_RX__ = { ...rx, c(cid, b64) { return this.b(cid, Uint8Array.fromBase64(b64)); }, b(cid, bytes) {
          if (cid !== id) return rx.b(cid, bytes);
          seen += new TextDecoder().decode(bytes);
          if (!seen.includes("\x1b]133;" + key + ";B")) return;
          window.__VORN_RX__ = rx;
          const t = performance.now() - t0;
          const close = (n) => fetch("ipc://localhost/pty_close", { method: "POST", body: new TextEncoder().encode(JSON.stringify({ id: n })),
            headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token } });
          Promise.resolve(sid).then((n) => n !== null && close(n)).finally(() => done(t));
        } };
        sid = fetch("ipc://localhost/pty_open", {
          method: "POST",
          body: new TextEncoder().encode(JSON.stringify({ cols: 80, rows: 24, cwd: null, workspace: null, blocks: false, shell: null,
            markKey: key, onData: "__CHANNEL__:" + id, onExit: "__CHANNEL__:" + (id + 1) })),
          headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token },
        }).then((r) => r.text()).then(Number);`),
    );
  }
  line("new terminal tab to first prompt", tabTimes, ptyTimes, "pty_open alone", "both sides start a shell with its integration");

  // ---- switching spaces of five tabs each vs an idle frame: two new spaces, four tabs added to each
  for (let k = 0; k < 2; k++) {
    await newSpace(s);
    if (await s.execute("return !!document.querySelector('.wb-spaces-pop');")) await s.click(".wb-space-button");
    for (let i = 0; i < 4; i++) {
      await s.click(".wb-newtab");
      await s.waitFor(() => s.execute("return !!document.querySelector('.wb-menu .wb-menuitem');"));
      await s.execute("document.querySelector('.wb-menu .wb-menuitem').click(); return true;");
    }
  }
  await s.execute("document.querySelector('.wb-space-button').click(); return true;");
  const switchOnce = (index) =>
    s.executeAsync(
      `const [index, done] = arguments;
       const t0 = performance.now();
       document.querySelectorAll(".wb-space-line")[index].click();
       requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));`,
      [index],
    );
  const idleFrame = () =>
    s.executeAsync(`const done = arguments[0]; const t0 = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));`);
  await s.waitFor(() => s.execute("return document.querySelectorAll('.wb-space-line').length === 3;"));
  const switches = [];
  const idles = [];
  for (let i = 0; i < ROUNDS * 2; i++) {
    const t = await switchOnce(1 + (i % 2));
    if (i >= 2) switches.push(t); // the first visit of each space mounts its tabs
    idles.push(await idleFrame());
  }
  const counts = await s.execute("return [...document.querySelectorAll('.wb-space-count')].slice(1).map((e) => e.textContent);");
  line(`space switch (${counts.join(" and ")} tabs)`, switches, idles, "idle frame", "no process start on either side");
} finally {
  await vorn.stop();
}
