// A small WebDriver client for WebKitWebDriver, and the start of the real program under it.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { captureWindow, encodePng, windowId } from "./screen.mjs";
import { xdotool } from "./xwindow.mjs";

import { startBus } from "./keyring.mjs";

const here = new URL(".", import.meta.url).pathname;
export const vornBinary = process.env.VORN_BINARY ?? resolve(here, "../../build/vorn");

async function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// WebDriver's codes of the keys that are no characters.
export const Key = {
  Ctrl: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
  Escape: "\uE00C",
  Enter: "\uE007",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
};

// The processes a process started, and theirs (the driver starts the program, the program its
// web processes).
export function descendants(pid) {
  let kids = [];
  try {
    kids = readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").split(" ").filter(Boolean).map(Number),
    );
  } catch {}
  return kids.flatMap((k) => [k, ...descendants(k)]);
}

// Running and not a zombie.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  title() {
    return this.cmd("GET", "/title");
  }
  url() {
    return this.cmd("GET", "/url");
  }
  // Runs an async script in the page; the script ends by calling its last argument.
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // The window the session acts in as the X server shows it, taken once the page has drawn two more
  // frames: what the person sees, which can still trail a change just made to the page.
  async capture() {
    await this.executeAsync("const done = arguments[0]; const t = setTimeout(() => done(false), 1000); requestAnimationFrame(() => requestAnimationFrame(() => (clearTimeout(t), done(true))));").catch(() => {});
    return captureWindow(this.window === undefined || this.window === this.mainWindow ? "main" : "settings");
  }
  async screenshot() {
    return encodePng(await this.capture());
  }
  // Calls a back-end command the way the page's bridge does, from inside the page.
  invoke(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       fetch("ipc://localhost/" + encodeURIComponent(command), {
         method: "POST",
         body: new TextEncoder().encode(JSON.stringify(args)),
         headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token },
       }).then(async (r) => done({ ok: r.ok, body: await r.text() }), (e) => done({ ok: false, body: String(e) }));`,
      [command, args],
    );
  }
  // Elements by CSS selector; clicks and typed text go through the driver like a user's.
  async find(selector) {
    const el = await this.cmd("POST", "/element", { using: "css selector", value: selector });
    return Object.values(el)[0];
  }
  // Retried for a moment: the element may still be rendering.
  async click(selector, { timeout = 5000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        return await this.cmd("POST", `/element/${await this.find(selector)}/click`, {});
      } catch (e) {
        if (Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }
  async type(selector, text) {
    return this.cmd("POST", `/element/${await this.find(selector)}/value`, { text });
  }
  // Real input through the driver's actions.
  actions(list) {
    return this.cmd("POST", "/actions", { actions: list });
  }
  // Keys pressed together, in order, and released in reverse order: chord(Key.Ctrl, "d").
  chord(...keys) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    return this.actions([{ type: "key", id: "keyboard", actions: [...down, ...up] }]);
  }
  // A mouse press at one viewport point, moved through the others in steps, released at the last.
  drag(points, { steps = 6 } = {}) {
    const [first, ...rest] = points.map(({ x, y }) => ({ x: Math.round(x), y: Math.round(y) }));
    const moves = [];
    let at = first;
    for (const p of rest) {
      for (let i = 1; i <= steps; i++)
        moves.push({ type: "pointerMove", origin: "viewport", x: Math.round(at.x + ((p.x - at.x) * i) / steps), y: Math.round(at.y + ((p.y - at.y) * i) / steps) });
      at = p;
    }
    return this.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: "viewport", ...first }, { type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }],
      },
    ]);
  }
  clickAt(point) {
    return this.drag([point, point], { steps: 0 });
  }
  // The viewport rectangle of the first element the selector matches, or null.
  rect(selector) {
    return this.execute(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       return r ? { x: r.left, y: r.top, width: r.width, height: r.height, cx: r.left + r.width / 2, cy: r.top + r.height / 2 } : null;`,
      [selector],
    );
  }
  // Whether the element under a viewport point matches (or lies inside one matching) the selector.
  under(point, selector) {
    return this.execute(`return !!document.elementFromPoint(arguments[0], arguments[1])?.closest(arguments[2]);`, [point.x, point.y, selector]);
  }
  // A preference written the way every window writes one: set, save, then the change event.
  writePref(key, value) {
    return this.executeAsync(
      `const [key, value, done] = arguments;
       const call = (cmd, args) => fetch("ipc://localhost/" + encodeURIComponent(cmd), {
         method: "POST", body: new TextEncoder().encode(JSON.stringify(args)),
         headers: { "content-type": "application/json", "x-vorn-token": window.__VORN__.token },
       }).then(async (r) => { const t = await r.text(); if (!r.ok) throw t; return t ? JSON.parse(t) : null; });
       (async () => {
         const rid = await call("plugin:store|load", { path: "vorn-settings.json", options: { defaults: {}, autoSave: 200 } });
         await call("plugin:store|set", { rid, key, value });
         await call("plugin:store|save", { rid });
         await call("plugin:event|emit", { event: "vorn://prefs-changed", payload: { key, value } });
         return true;
       })().then(done, (e) => done(String(e)));`,
      [key, value],
    );
  }
  // Two clicks at one viewport point, as a double click.
  doubleClickAt({ x, y }) {
    const press = [
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    return this.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) }, ...press, ...press],
      },
    ]);
  }
  // The capture: width, height and the colour of a pixel as [r, g, b].
  pixels() {
    return this.capture();
  }
  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }
  async switchTo(handle) {
    await this.cmd("POST", "/window", { handle });
    this.window = handle;
  }
  async waitFor(fn, { timeout = 20000, interval = 100 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await fn().catch(() => undefined);
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting");
      await sleep(interval);
    }
  }
}

// The desktop's clipboard, through xclip on the test's display: what another program reads, and a
// text another program owns (until the answered function is called).
export function readDesktopClipboard() {
  return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10000 });
}
export function ownDesktopClipboard(text) {
  const owner = spawn("xclip", ["-quiet", "-i", "-selection", "clipboard"], { stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(text);
  return () => owner.kill();
}

// Opens (or brings forward) the settings window on a tab from the main window, and switches to it.
export async function openSettings(s, main, tab) {
  await s.switchTo(main);
  const answer = await s.invoke("open_settings_window", { tab });
  if (!answer.ok) throw new Error(`open_settings_window: ${answer.body}`);
  const handle = await s.waitFor(async () => (await s.windowHandles()).find((h) => h !== main));
  await s.switchTo(handle);
  await s.waitFor(() => s.execute("return !!document.querySelector('.st-root .st-tab');"));
  // Beside the main window, as a window manager places it, so that both show whole on the screen.
  const id = await s.waitFor(async () => {
    try {
      return windowId("settings");
    } catch {
      return null;
    }
  });
  xdotool("windowmove", id, 820, 0);
  await s.waitFor(async () => xdotool("getwindowgeometry", id).includes("Position: 820,0"));
  return handle;
}

// The processes whose environment names this home folder, with "pid command line".
export function processesWithHome(home) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || !alive(Number(name))) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) continue;
      found.push({ pid: Number(name), what: `${name} ${readFileSync(`/proc/${name}/cmdline`, "latin1").split("\0").join(" ").trim()}` });
    } catch {}
  }
  return found;
}

// A WebKitWebDriver with its flags, and a session made through it with these browser options.
async function drive(flags, browserOptions, env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, ...flags], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driver.stdout.on("data", (d) => (log += d));
  driver.stderr.on("data", (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 20000;
  for (;;) {
    try {
      const res = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": browserOptions } } }),
      });
      const json = await res.json();
      if (!res.ok) throw new Error(`new session: ${json.value?.message}`);
      const session = new Session(base, json.value.sessionId);
      // The window the session starts in is the main one (the list of handles keeps no order).
      session.mainWindow = await session.cmd("GET", "/window");
      return { driver, base, session };
    } catch (e) {
      if (Date.now() > end || !String(e).includes("fetch failed")) {
        driver.kill();
        throw new Error(`${e}\n${log}`);
      }
      await sleep(100);
    }
  }
}

async function ended(child) {
  child.kill();
  // A child that already ended (by a signal too) sends no further "exit".
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  child.stdout.destroy();
  child.stderr.destroy();
}

// Starts WebKitWebDriver and through it the program, in a private home folder (or the given one,
// to start the program again on what an earlier run left), with any further environment given.
// Unless the test brings its own, the run has a session bus of its own: without one the desktop's
// libraries start a bus for the display, and the accessibility bus on it, which outlive the run.
export async function startVorn({ args = [], home: givenHome, env: extraEnv = {} } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "vorn-e2e-"));
  const bus = extraEnv.DBUS_SESSION_BUS_ADDRESS ? null : await startBus();
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime } : {}),
    ...extraEnv,
  };
  const first = await drive([], { binary: vornBinary, args: ["--automation", ...args] }, env).catch((e) => {
    bus?.stop();
    throw e;
  });
  const { driver } = first;
  let current = first;
  const later = [];
  // The program, found below the driver that started it.
  const program = () =>
    descendants(driver.pid).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").includes("--automation");
      } catch {
        return false;
      }
    });

  const run = {
    session: first.session,
    home,
    pid: program,
    // The driver ends its session when the page's web process ends; a second driver takes the
    // running program over through its inspector server.
    async reattach() {
      const pid = program();
      const server = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").find((e) => e.startsWith("WEBKIT_INSPECTOR_SERVER="));
      current = await drive([`--target=${server.split("=")[1]}`], {}, env);
      later.push(current.driver);
      run.session = current.session;
      return run.session;
    },
    async stop({ keepHome = false } = {}) {
      const programs = descendants(driver.pid);
      await fetch(`${current.base}/session/${current.session.id}`, { method: "DELETE" }).catch(() => {});
      // A driver that took the program over leaves it running: it takes the normal way out.
      if (later.length) for (const pid of programs.filter(alive)) process.kill(pid, "SIGTERM");
      // The program ends with its window; one that does not (a slow machine, a hung page) is
      // killed, so that it neither holds the driver's pipes open nor writes into a removed home.
      const end = Date.now() + 10000;
      while (programs.some(alive) && Date.now() < end) await sleep(100);
      for (const pid of programs.filter(alive)) process.kill(pid, "SIGKILL");
      for (const d of [driver, ...later]) await ended(d);
      // Everything the run started ends with it: what still runs with its home a moment later
      // was left behind (the last ones may still be on their way out).
      let left = processesWithHome(home);
      for (const until = Date.now() + 5000; left.length && Date.now() < until; left = processesWithHome(home)) await sleep(100);
      for (const { pid } of left) process.kill(pid, "SIGKILL");
      bus?.stop();
      if (!keepHome) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      if (left.length) throw new Error(`processes outlived the run:\n${left.map((p) => p.what).join("\n")}`);
    },
  };
  return run;
}
