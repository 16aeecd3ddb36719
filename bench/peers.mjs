// The terminals that Vorn's terminal is measured against (Debian's; VORN_BENCH=1 scripts/install-deps
// installs them), each started on one grid size with one command, in a window of its own title.
import { spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

import { xdotool } from "../e2e/lib/xwindow.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const PEERS = [
  { name: "alacritty", argv: (g, title, cmd) => ["alacritty", "-o", `window.dimensions.columns=${g.cols}`, "-o", `window.dimensions.lines=${g.rows}`, "--title", title, "-e", ...cmd] },
  { name: "kitty", argv: (g, title, cmd) => ["kitty", "-o", `initial_window_width=${g.cols}c`, "-o", `initial_window_height=${g.rows}c`, "-o", "remember_window_size=no", "--title", title, ...cmd] },
  { name: "xfce4-terminal", argv: (g, title, cmd) => ["xfce4-terminal", "--disable-server", `--geometry=${g.cols}x${g.rows}`, `--title=${title}`, "-x", ...cmd] },
  { name: "xterm", argv: (g, title, cmd) => ["xterm", "-geometry", `${g.cols}x${g.rows}`, "-T", title, "-e", ...cmd] },
];

// The peers found on this machine; VORN_BENCH_PEERS (names, comma-separated) picks some of them.
export function peers() {
  const wanted = process.env.VORN_BENCH_PEERS?.split(",");
  return PEERS.filter((p) => (!wanted || wanted.includes(p.name)) && spawnSync("sh", ["-c", `command -v ${p.argv({}, "", [])[0]}`]).status === 0);
}

let titles = 0;
// Starts the peer running argv; answers the child, its window's X id once it is shown (windowId())
// and stop(), which ends it and waits for it.
export function startPeer(peer, grid, argv, env = {}) {
  const title = `vorn-bench-peer-${process.pid}-${++titles}`;
  const [bin, ...args] = peer.argv(grid, title, argv);
  const child = spawn(bin, args, { stdio: "ignore", env: { ...process.env, ...env } });
  const exited = new Promise((r) => child.once("exit", r));
  return {
    child,
    exited,
    async windowId(timeoutMs = 20000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const id = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" }).stdout.trim().split("\n")[0];
        if (id) return id;
        if (Date.now() > end) throw new Error(`${peer.name} showed no window`);
        await sleep(50);
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      await exited;
    },
  };
}

// A window's size on the screen, in pixels.
export function windowSize(id) {
  const m = /Geometry: (\d+)x(\d+)/.exec(xdotool("getwindowgeometry", id));
  return { width: Number(m[1]), height: Number(m[2]) };
}

// The process and every process below it.
export function processTree(pid) {
  const children = new Map();
  for (const p of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(p));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

// The command name of a process ("WebKitWebProces" and the like), or null once it is gone.
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
}

// The named fields of a process's memory totals in KiB (all 0 once it is gone).
function rollupKb(pid, fields) {
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  } catch {
    // gone meanwhile
  }
  return fields.reduce((sum, f) => sum + Number(new RegExp(`^${f}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0), 0);
}

// Proportional set size of a process in KiB: its own pages whole, the shared ones split between
// their users, so the figures of a tree add up to what it costs the machine.
export const pssKb = (pid) => rollupKb(pid, ["Pss"]);

// The pages only this process maps, in KiB: unlike the proportional size, it does not move with what
// other processes on the machine happen to share with it (WebKit's other web processes, libraries).
export const privateKb = (pid) => rollupKb(pid, ["Private_Clean", "Private_Dirty"]);
