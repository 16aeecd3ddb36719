// When a change reaches the X screen, for the benchmarks: a handle on bench/probe's screen_probe,
// which watches one window's damage and reads its pixels back from the server. Times are wall-clock
// ms (Date.now(), performance.timeOrigin + performance.now() in a page), so a start taken anywhere on
// this machine can be set against the probe's end.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";

const here = dirname(new URL(import.meta.url).pathname);

// The probe beside the program under test (build-bench/bench/screen_probe), or VORN_SCREEN_PROBE.
export function probePath() {
  const candidates = [process.env.VORN_SCREEN_PROBE, process.env.VORN_BINARY && join(dirname(process.env.VORN_BINARY), "bench", "screen_probe"), resolve(here, "../build-bench/bench/screen_probe")];
  const found = candidates.find((p) => p && existsSync(p));
  if (!found) throw new Error("no screen_probe: build the benchmarks with scripts/bench (-DVORN_BENCH=ON)");
  return found;
}

// A probe on the window with this X id. Each call answers { start, end } (end null on a timeout).
//   seen(rect, rgb, run, { key, timeout, gap })   a row of the rectangle holds `run` pixels of the
//                                            colour, skipping up to `gap` at a time (glyph seams)
//   gone(rect, rgb, run, { key, timeout, gap })   no row holds it any more
//   changed(rect, { key, timeout })          any pixel differs from what it showed at the request
// rect is in window pixels ({ x, y, width, height }); with `key` (an X keysym name: "x", "Return",
// "U2588") the key is pressed first, and start is the press.
export function openProbe(windowId) {
  const child = spawn(probePath(), [String(windowId)], { stdio: ["pipe", "pipe", "inherit"] });
  const answers = createInterface({ input: child.stdout });
  const waiting = [];
  answers.on("line", (l) => waiting.shift()?.(l));
  const ask = (line) =>
    new Promise((ok, fail) => {
      waiting.push((answer) => {
        const [verb, start, end] = answer.split(" ");
        if (verb === "error") fail(new Error(`screen_probe: ${answer} (asked: ${line})`));
        else ok({ start: Number(start), end: verb === "timeout" ? null : Number(end) });
      });
      child.stdin.write(line + "\n");
    });
  const box = (r) => [r.x, r.y, r.width, r.height].map((v) => Math.max(0, Math.round(v))).join(" ");
  const keyOf = (key) => (key ? `key ${key} ` : "");
  return {
    seen: (rect, rgb, run, { key, timeout = 2000, gap = 0 } = {}) => ask(`${keyOf(key)}seen ${box(rect)} ${rgb.join(" ")} ${Math.round(run)} ${timeout} ${gap}`),
    gone: (rect, rgb, run, { key, timeout = 2000, gap = 0 } = {}) => ask(`${keyOf(key)}gone ${box(rect)} ${rgb.join(" ")} ${Math.round(run)} ${timeout} ${gap}`),
    changed: (rect, { key, timeout = 2000 } = {}) => ask(`${keyOf(key)}changed ${box(rect)} ${timeout}`),
    close() {
      child.stdin.end();
      return new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    },
  };
}

// The times of answers that came, end - start; how many timed out is kept as `.missed`.
export function spans(answers) {
  const out = answers.filter((a) => a.end !== null).map((a) => a.end - a.start);
  out.missed = answers.length - out.length;
  return out;
}
