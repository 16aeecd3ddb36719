// The program's end ends what it hosts: a language server and background jobs started from the page,
// one of them outside the job's session, are gone after SIGTERM (which takes the normal way out) and
// after SIGKILL (which takes none). The normal way out also ends what a terminal left running in the
// background, immune to the terminal's hang-up.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";

import { startVorn, vornBinary } from "../lib/driver.mjs";

const fakeBin = resolve(new URL(".", import.meta.url).pathname, "../../tests/fake-bin");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function alive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return false;
  }
}

// Processes whose environment carries this home folder and whose command line matches.
function processesOf(home, match) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, "latin1").split("\0");
      if (!env.includes(`HOME=${home}`)) continue;
      if (match(readFileSync(`/proc/${name}/cmdline`, "latin1").split("\0"), name)) found.push(Number(name));
    } catch {}
  }
  return found;
}

async function eventually(fn, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting: ${what}`);
    await sleep(100);
  }
}

// Starts the program with a language server and two jobs, ends it with the signal, and checks that
// all of them are gone.
async function hostedChildrenEndWith(signal) {
  const path = process.env.PATH;
  process.env.PATH = `${fakeBin}:${path}`;
  const vorn = await startVorn().finally(() => (process.env.PATH = path));
  try {
    const s = vorn.session;
    const program = realpathSync(vornBinary);
    const [pid] = await eventually(() => {
      const p = processesOf(vorn.home, (_, name) => {
        try {
          return readlinkSync(`/proc/${name}/exe`) === program;
        } catch {
          return false;
        }
      });
      return p.length ? p : undefined;
    }, "the program's process");

    const lsp = await s.invoke("lsp_spawn", {
      command: "fake-lsp",
      args: ["ignore-stdin"],
      root: vorn.home,
      onMessage: "__CHANNEL__:1",
      onExit: "__CHANNEL__:2",
    });
    assert.equal(lsp.ok, true, lsp.body);
    const jobs = [
      `echo $$ > ${join(vorn.home, "job")}; exec sleep 300`,
      `setsid sh -c 'echo $$ > ${join(vorn.home, "escaped")}; exec sleep 300' & wait`,
    ];
    for (const command of jobs) {
      const job = await s.invoke("shell_bg_spawn", { command });
      assert.equal(job.ok, true, job.body);
    }
    const files = ["job", "escaped"];
    if (signal === "SIGTERM") {
      const pty = await s.invoke("pty_open", {
        cols: 80,
        rows: 24,
        blocks: false,
        shell: "/bin/bash",
        onData: "__CHANNEL__:3",
        onExit: "__CHANNEL__:4",
      });
      assert.equal(pty.ok, true, pty.body);
      const typed = await s.executeAsync(
        `const [id, text, done] = arguments;
         fetch("ipc://localhost/pty_write", {
           method: "POST",
           body: new TextEncoder().encode(text),
           headers: { "content-type": "application/octet-stream", "x-pty-id": id, "x-vorn-token": window.__VORN__.token },
         }).then((r) => done(r.ok), (e) => done(String(e)));`,
        [pty.body, `nohup sleep 300 >/dev/null 2>&1 & echo $! > ${join(vorn.home, "terminal")}\n`],
      );
      assert.equal(typed, true);
      files.push("terminal");
    }
    const pids = await eventually(() => {
      const server = processesOf(
        vorn.home,
        (argv) => argv.some((a) => a.endsWith("/fake-lsp")) && !argv[0].endsWith("vorn-reap"),
      );
      const paths = files.map((f) => join(vorn.home, f));
      if (server.length !== 1 || !paths.every((f) => existsSync(f) && readFileSync(f, "utf8").trim())) return;
      return Object.fromEntries([["server", server[0]], ...files.map((f, i) => [f, Number(readFileSync(paths[i], "utf8"))])]);
    }, "the server and the jobs");
    for (const p of Object.values(pids)) assert.ok(alive(p), `${p} runs before the end`);

    process.kill(pid, signal);
    await eventually(() => !alive(pid), "the program's end");
    for (const [what, p] of Object.entries(pids)) await eventually(() => !alive(p), `the end of the ${what} (${p})`);
    // WebKit's own processes may outlive a killed program for a while; they go before its home does.
    const webkit = processesOf(vorn.home, (argv) => /webkit2gtk-4\.1\/WebKit/.test(argv[0])).filter(alive);
    for (const p of webkit) process.kill(p, "SIGKILL");
    await eventually(() => !webkit.some(alive), "the end of WebKit's processes");
    // Only the normal way out saves the window state.
    assert.equal(existsSync(join(vorn.home, "config", "com.vorn.app", ".window-state.json")), signal === "SIGTERM");
  } finally {
    await vorn.stop();
  }
}

test("SIGTERM takes the normal exit and ends the language server, the jobs and a terminal's leftover", () => hostedChildrenEndWith("SIGTERM"));

test("SIGKILL too ends the language server and the jobs", () => hostedChildrenEndWith("SIGKILL"));
