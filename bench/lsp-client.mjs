// Language-server timings in the real program against clangd spoken to directly over a pipe pair
// in the same run:
// - completion: a key press of "." until the completion list is painted, against the same
//   completion request sent straight to clangd (p50);
// - diagnostics of a 5,000-line file after an edit: the edit until the new error marker is
//   painted, against the edit notification until clangd's publish arrives (p50).
// Both sides start clangd through one small script that keeps its log, so that clangd's own time
// for each completion (its reply line) splits the round trip into clangd's share and the rest.
// Run under a display: xvfb-run -a node bench/lsp-client.mjs
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 10);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const line = (name, ours, peer) =>
  console.log(`${name.padEnd(40)} ours ${ours.toFixed(1).padStart(7)} ms   clangd ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}`);

const dir = mkdtempSync(join(tmpdir(), "vorn-bench-lsp-"));
// Outside the project: clangd on the path of both sides, each process writing its log to a file of
// its own (exec keeps the process, so nothing is added between the pipes and clangd).
const logs = mkdtempSync(join(tmpdir(), "vorn-bench-clangd-"));
const realClangd = execFileSync("sh", ["-c", "command -v clangd"], { encoding: "utf8" }).trim();
mkdirSync(join(logs, "bin"));
writeFileSync(join(logs, "bin", "clangd"), `#!/bin/sh\nexec '${realClangd}' "$@" 2>>'${logs}'/clangd-$$.log\n`);
chmodSync(join(logs, "bin", "clangd"), 0o755);
process.env.PATH = `${join(logs, "bin")}:${process.env.PATH}`;
// clangd's own milliseconds for each completion it answered, in order, from the log of one process
// (or of every process but that one).
function clangdOwn(pid, others = false) {
  const files = readdirSync(logs).filter((f) => f.endsWith(".log") && (f === `clangd-${pid}.log`) !== others);
  return files.flatMap((f) =>
    [...readFileSync(join(logs, f), "utf8").matchAll(/--> reply:textDocument\/completion\(\d+\) (\d+) ms/g)].map((m) => Number(m[1])),
  );
}
const header = "struct Point {\n  int x;\n  int y;\n  int norm() const;\n};\n";
const small = `${header}int main() {\n  Point p{1, 2};\n  p\n  return 0;\n}\n`;
const bigBody = Array.from({ length: 5000 }, (_, i) => `int f${i}(int a) { return a + ${i}; }`).join("\n");
const big = `${header}${bigBody}\nint broken = 0;`;
writeFileSync(join(dir, "small.cpp"), small);
writeFileSync(join(dir, "big.cpp"), big);
const unit = (f) => ({ directory: dir, file: f, arguments: ["clang++", "-std=c++17", "-c", f] });
writeFileSync(join(dir, "compile_commands.json"), JSON.stringify([unit("small.cpp"), unit("big.cpp")]));
const uri = (f) => `file://${join(dir, f)}`;
// Where the typed "." is: after the lone "p" (0-based line), the caret behind it.
const dotAt = { line: small.split("\n").indexOf("  p"), character: 4 };

// ---- clangd directly
async function direct() {
  const child = spawn("clangd", [], { cwd: dir, stdio: ["pipe", "pipe", "ignore"] });
  const pid = child.pid;
  let buf = Buffer.alloc(0);
  const waiters = [];
  child.stdout.on("data", (d) => {
    buf = Buffer.concat([buf, d]);
    for (;;) {
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      const len = Number(/content-length:\s*(\d+)/i.exec(buf.subarray(0, end).toString())[1]);
      if (buf.length < end + 4 + len) return;
      const msg = JSON.parse(buf.subarray(end + 4, end + 4 + len).toString());
      buf = buf.subarray(end + 4 + len);
      for (const w of [...waiters]) if (w.test(msg)) waiters.splice(waiters.indexOf(w), 1), w.done(msg);
    }
  });
  const send = (m) => {
    const t = JSON.stringify({ jsonrpc: "2.0", ...m });
    child.stdin.write(`Content-Length: ${Buffer.byteLength(t)}\r\n\r\n${t}`);
  };
  const wait = (test) => new Promise((done) => waiters.push({ test, done }));
  let id = 0;
  const request = (method, params) => {
    const mine = ++id;
    const p = wait((m) => m.id === mine);
    send({ id: mine, method, params });
    return p;
  };
  await request("initialize", { processId: process.pid, rootUri: `file://${dir}`, capabilities: {} });
  send({ method: "initialized", params: {} });
  // Both files open, as in the program's two tabs.
  const published = (u) => wait((m) => m.method === "textDocument/publishDiagnostics" && m.params.uri === u && m.params.diagnostics.length > 0);
  let first = published(uri("big.cpp"));
  send({ method: "textDocument/didOpen", params: { textDocument: { uri: uri("small.cpp"), languageId: "cpp", version: 0, text: small } } });
  send({ method: "textDocument/didOpen", params: { textDocument: { uri: uri("big.cpp"), languageId: "cpp", version: 0, text: big.slice(0, -1) } } });
  await first;
  let v = 0;
  return {
    async completion() {
      const text = small.replace("  p\n", "  p.\n");
      send({ method: "textDocument/didChange", params: { textDocument: { uri: uri("small.cpp"), version: ++v }, contentChanges: [{ text }] } });
      const t0 = performance.now();
      const answer = await request("textDocument/completion", { textDocument: { uri: uri("small.cpp") }, position: dotAt, context: { triggerKind: 2, triggerCharacter: "." } });
      const took = performance.now() - t0;
      // The members, as in the program's list: an answer without them measured another question.
      if (!answer.result?.items?.some((i) => i.label.trim() === "x")) throw new Error(`clangd offered no member: ${JSON.stringify(answer)}`);
      send({ method: "textDocument/didChange", params: { textDocument: { uri: uri("small.cpp"), version: ++v }, contentChanges: [{ text: small }] } });
      // As between the program's rounds, the server is done with the text before the next key (a
      // question that needs the current syntax tree is answered after it is built).
      await request("textDocument/documentSymbol", { textDocument: { uri: uri("small.cpp") } });
      return took;
    },
    async diagnostics() {
      send({ method: "textDocument/didChange", params: { textDocument: { uri: uri("big.cpp"), version: ++v }, contentChanges: [{ text: big }] } });
      await wait((m) => m.method === "textDocument/publishDiagnostics" && m.params.uri === uri("big.cpp") && m.params.diagnostics.length === 0);
      first = published(uri("big.cpp"));
      const t0 = performance.now();
      send({ method: "textDocument/didChange", params: { textDocument: { uri: uri("big.cpp"), version: ++v }, contentChanges: [{ text: big.slice(0, -1) }] } });
      await first;
      return performance.now() - t0;
    },
    own: () => clangdOwn(pid),
    pid,
    stop: () => child.kill(),
  };
}

// ---- the program
async function ours() {
  const vorn = await startVorn({ args: [join(dir, "small.cpp"), join(dir, "big.cpp")] });
  const s = vorn.session;
  try {
    const tab = (label) =>
      s.execute(`return [...document.querySelectorAll("[data-strip-tab]")].find((t) => t.querySelector(".wb-tab-label")?.textContent === arguments[0])?.dataset.stripTab ?? null;`, [label]);
    await s.waitFor(() => tab("big.cpp"), { timeout: 30000 });
    await s.click(`[data-strip-tab="${await tab("small.cpp")}"]`);
    await s.waitFor(() => s.execute(`return document.querySelector(".lsp-chip-main")?.textContent === "Enable C/C++ LSP";`), { timeout: 30000 });
    await s.click(".lsp-chip-main");
    // The program asks before it starts a server in a folder; the benchmark's folder is trusted.
    await s.waitFor(() => s.execute(`return !!document.querySelector(".wb-dialog .wb-btn-danger");`), { timeout: 30000 });
    await s.click(".wb-dialog .wb-btn-danger");
    await s.waitFor(() => s.execute(`return document.querySelector(".lsp-chip-main")?.title === "Language server active";`), { timeout: 30000 });
    const view = `[data-tab-id="${await tab("small.cpp")}"]`;
    // The caret after the lone "p".
    const at = await s.execute(
      `const line = [...document.querySelectorAll(arguments[0] + " .cm-line")].find((l) => l.textContent === "  p");
       const b = line.getBoundingClientRect(); return [Math.round(b.left + 30), Math.round(b.top + b.height / 2)];`,
      [view],
    );
    await s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: at[0], y: at[1] }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }]);
    await s.chord("\uE010"); // End
    // Each round is split where the request leaves the page, where its answer comes in and where
    // the list is in the DOM.
    await s.execute(
      `const h = window.webkit.messageHandlers.vorn;
       const post = h.postMessage.bind(h);
       h.postMessage = (message) => {
         if (message[1] === "lsp_send" && window.__t !== null && window.__sent === null && (typeof message[2] === "string" ? message[2] : new TextDecoder().decode(message[2])).includes("textDocument/completion")) window.__sent = performance.now();
         return post(message);
       };
       const rx = window.__VORN_RX__;
       const seen = (text) => {
         if (window.__sent !== null && window.__answered === null && text.includes("isIncomplete")) window.__answered = performance.now();
       };
       const c = rx.c, b = rx.b, j = rx.j;
       rx.c = function (id, b64) { try { seen(atob(b64)); } catch {} return c.call(this, id, b64); };
       rx.b = function (id, bytes) { seen(new TextDecoder().decode(bytes)); return b.call(this, id, bytes); };
       rx.j = function (id, value) { seen(typeof value === "string" ? value : JSON.stringify(value ?? null)); return j.call(this, id, value); };
       return true;`,
    );
    const steps = [];
    let bigView = null;
    return {
      async completion() {
        await s.execute(
          `window.__t = null; window.__done = null; window.__sent = null; window.__answered = null;
           window.addEventListener("keydown", (e) => { if (e.key === ".") window.__t = performance.now(); }, { capture: true, once: true });
           const obs = new MutationObserver(() => {
             if (window.__t === null || !document.querySelector(".cm-tooltip-autocomplete li")) return;
             obs.disconnect();
             const inDom = performance.now();
             requestAnimationFrame(() => {
               const now = performance.now();
               const t = window.__t, sent = window.__sent ?? t, answered = window.__answered ?? sent;
               window.__steps = [sent - t, answered - sent, inDom - answered, now - inDom];
               window.__done = now - t;
             });
           });
           obs.observe(document.body, { childList: true, subtree: true });
           return true;`,
        );
        await s.type(`${view} .cm-content`, ".");
        const took = await s.waitFor(() => s.execute("return window.__done;"), { timeout: 15000, interval: 20 });
        steps.push(await s.execute("return window.__steps;"));
        await s.type(`${view} .cm-content`, "\uE00C\uE003");
        await s.waitFor(() => s.execute(`return !document.querySelector(".cm-tooltip-autocomplete");`));
        return took;
      },
      async toBig() {
        const bigId = await tab("big.cpp");
        await s.click(`[data-strip-tab="${bigId}"]`);
        bigView = `[data-tab-id="${bigId}"]`;
        await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [bigView]));
        await s.click(`${bigView} .cm-content`);
        await s.chord("\uE009", "\uE010"); // Ctrl+End: the caret after "int broken = 0;"
      },
      async diagnostics() {
        await s.waitFor(() => s.execute(`return !document.querySelector(arguments[0] + " .cm-lint-marker-error");`, [bigView]), { timeout: 60000 });
        await s.execute(
          `window.__done = null;
           const sel = arguments[0];
           window.addEventListener("keydown", () => {
             const t0 = performance.now();
             const poll = () => (document.querySelector(sel + " .cm-lint-marker-error") ? (window.__done = performance.now() - t0) : requestAnimationFrame(poll));
             requestAnimationFrame(poll);
           }, { capture: true, once: true });
           return true;`,
          [bigView],
        );
        await s.type(`${bigView} .cm-content`, "\uE003"); // Backspace: the ";" goes
        const took = await s.waitFor(() => s.execute("return window.__done;"), { timeout: 60000, interval: 20 });
        await s.type(`${bigView} .cm-content`, ";");
        return took;
      },
      split() {
        const step = (k) => pct(steps.map((x) => x[k]), 50).toFixed(1);
        return `key to request sent ${step(0)} ms, request to answer in ${step(1)} ms, answer to list in the DOM ${step(2)} ms, DOM to painted ${step(3)} ms`;
      },
      answers: () => steps.map((x) => x[1]),
      stop: () => vorn.stop(),
    };
  } catch (e) {
    await vorn.stop();
    throw e;
  }
}

// The two sides take turns, round by round, so that both see the same load and the same pause
// between one question and the next.
const peer = await direct();
let mine = null;
try {
  mine = await ours();
  const completion = { ours: [], peer: [] };
  for (let i = 0; i < ROUNDS; i++) {
    completion.peer.push(await peer.completion());
    completion.ours.push(await mine.completion());
  }
  // Round by round: clangd's own time, and the round trip less it.
  const own = { ours: clangdOwn(peer.pid, true), peer: peer.own() };
  const rest = (trips, owns) => trips.map((t, i) => t - (owns[i] ?? NaN)).filter((x) => !Number.isNaN(x));
  const split = `clangd's own time ours ${pct(own.ours, 50)} / direct ${pct(own.peer, 50)} ms; request to answer less it ours ${pct(rest(mine.answers(), own.ours), 50).toFixed(1)} / direct ${pct(rest(completion.peer, own.peer), 50).toFixed(1)} ms`;
  await mine.toBig();
  const diagnostics = { ours: [], peer: [] };
  for (let i = 0; i < ROUNDS; i++) {
    diagnostics.peer.push(await peer.diagnostics());
    diagnostics.ours.push(await mine.diagnostics());
  }
  line("completion: key to list painted (p50)", pct(completion.ours, 50), pct(completion.peer, 50));
  console.log(`  of which (p50 of each step): ${mine.split()}`);
  console.log(`  ${split}`);
  line("diagnostics 5,000 lines: edit to markers", pct(diagnostics.ours, 50), pct(diagnostics.peer, 50));
  console.log(`load average ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  peer.stop();
  await mine?.stop();
  rmSync(dir, { recursive: true, force: true });
  rmSync(logs, { recursive: true, force: true });
}
