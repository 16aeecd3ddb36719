// Source-control timings in the real program, each against plain git in the same run:
// - a panel refresh on a repository of the benchmark corpus (the linux-source tree committed
//   whole, with a few files changed each round), from the click on the refresh button to the new
//   row painted, against `git status` of the same tree;
// - a history tab's first 200 commits with their lanes painted, from the click on "Commit Graph"
//   to the 200th row painted, the list scrolled down as soon as it grows, against `git log` of the
//   same commits; and, without a goal, the click until 200 commits are in the list with their lanes
//   and the first page is painted (both sides' share: the calls and the lanes, not the drawing of
//   the pages scrolled through), and the same scrolled once a frame;
// - the same tab's first 30 commits with their lanes, from the click until the list holds them and
//   its first page is painted, against `git log` of 30 commits (goal: at most git's time + 60 ms).
// Plain git runs as the back end runs it, without optional locks (so neither side rewrites the
// index). Goal: at most 1.3 times plain git.
// Run under a display: xvfb-run -a node bench/scm.mjs (VORN_BINARY names the program).
import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, existsSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startVorn } from "../e2e/lib/driver.mjs";
import { corpus } from "./corpus.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, ours, peer, what) =>
  console.log(`${name.padEnd(44)} ours ${ours.toFixed(1).padStart(7)} ms   ${what} ${peer.toFixed(1).padStart(7)} ms   ratio ${(ours / peer).toFixed(2)}   goal 1.30`);
const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8", maxBuffer: 1 << 28 });
const timed = (cwd, args) => {
  const t0 = performance.now();
  const r = spawnSync("git", args, { cwd, maxBuffer: 1 << 28, env: { ...process.env, GIT_OPTIONAL_LOCKS: "0" } });
  if (r.status !== 0) throw new Error(`git ${args.join(" ")}: ${r.stderr}`);
  return performance.now() - t0;
};

// A repository of the tree (one commit of everything, then 300 small ones), kept between runs.
function corpusRepo(tree) {
  const repo = join(tmpdir(), "vorn-bench-scm");
  if (existsSync(join(repo, ".git", "bench-ready"))) return repo;
  rmSync(repo, { recursive: true, force: true });
  console.error("copying and committing the corpus ...");
  cpSync(tree, repo, { recursive: true });
  // The packaged tree ignores everything at its top ("/*"): a repository of it tracks it all.
  const ignore = join(repo, ".gitignore");
  writeFileSync(ignore, readFileSync(ignore, "utf8").split("\n").filter((l) => l.trim() !== "/*").join("\n"));
  git(repo, "init", "-q", "-b", "main");
  for (const [k, v] of [["user.name", "Bench"], ["user.email", "bench@example.org"], ["commit.gpgsign", "false"]]) git(repo, "config", k, v);
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "corpus");
  let stream = "";
  for (let i = 1; i <= 300; i++) {
    const body = `step ${i}\n`;
    stream += `commit refs/heads/main\ncommitter Bench <bench@example.org> ${1700000000 + i} +0000\ndata ${body.length}\n${body}${i === 1 ? "from refs/heads/main^0\n" : ""}M 100644 inline BENCH.txt\ndata ${body.length}\n${body}\n`;
  }
  execFileSync("git", ["fast-import", "--quiet"], { cwd: repo, input: stream });
  git(repo, "reset", "-q", "--hard", "main");
  writeFileSync(join(repo, ".git", "bench-ready"), "");
  return repo;
}

// Git still running in the repository, e.g. the history tab's look-ahead of the round before
// (asked as the list neared the end of what it held; the corpus's first commit, of the whole
// tree, takes seconds): waited out, so that it falls into no timing of either side.
async function gitIdle(repo) {
  const running = () =>
    readdirSync("/proc").some((p) => {
      try {
        return /^\d+$/.test(p) && readFileSync(`/proc/${p}/comm`, "utf8").trim() === "git" && readlinkSync(`/proc/${p}/cwd`) === repo;
      } catch {
        return false;
      }
    });
  while (running()) await new Promise((r) => setTimeout(r, 50));
}

// In the page, once the list holds 200 rows: `painted(done, t0, list)` scrolls the 200th row into
// view and calls back once the first frame whose content holds it has been drawn (animation-frame
// callbacks run before the frame is painted, the list's own first; a message posted from there
// runs after it), with the frames it took.
const PAINTED = `const row200 = (list) => [...list.firstElementChild.children].some((r) => r.style.transform === "translateY(${199 * 32}px)");
  const painted = (done, t0, list, frames = 0) => {
    if (!frames) {
      list.scrollTop = 200 * 32 - list.clientHeight;
      list.dispatchEvent(new Event("scroll"));
    }
    requestAnimationFrame(() => {
      if (!row200(list)) return painted(done, t0, list, frames + 1);
      const c = new MessageChannel();
      c.port1.onmessage = () => done(performance.now() - t0, frames + 1);
      c.port2.postMessage(0);
    });
  };`;
// The refresh button's click until the row of the named path is painted.
const REFRESH = `const [path, done] = arguments;
  const t0 = performance.now();
  document.querySelector('.scm-icon[aria-label="Refresh source control"]').click();
  const poll = () => (document.querySelector('.scm-row[data-path="' + path + '"]') ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(poll));
  requestAnimationFrame(poll);`;
// The history button's click until the 200th row is painted. The list is scrolled to its bottom
// as soon as it grows, so the figure is the tab's own work (calls, lanes, rows), not the frame
// rate; each scroll shows one more page. Also taken, as `loaded`: the click until the list holds
// 200 commits with their lanes and its first page has been painted, which leaves out the drawing
// of the pages scrolled through and of the 200th row.
const HISTORY = `${PAINTED}
  const [done] = arguments;
  const t0 = performance.now();
  let list = null;
  let firstPainted = 0;
  let loaded = 0;
  const step = () => {
    list = document.querySelector(".scm-history:not([hidden]) .scm-hist-list");
    if (!list) return false;
    if (!firstPainted && list.querySelector(".scm-hist-row")) {
      firstPainted = -1;
      requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = () => (firstPainted = performance.now());
        c.port2.postMessage(0);
      });
    }
    if (list.firstElementChild.offsetHeight >= 200 * 32) {
      loaded ||= performance.now();
      return true;
    }
    list.scrollTop = list.scrollHeight;
    list.dispatchEvent(new Event("scroll"));
    return false;
  };
  // Each step in a task of its own after the list changed: stepping inside the observer's callback
  // would let the page run steps without end and never yield.
  const next = new MessageChannel();
  let queued = false;
  next.port1.onmessage = () => {
    queued = false;
    if (step()) {
      seen.disconnect();
      painted((ms) => done({ ms, loaded: Math.max(loaded, firstPainted) - t0 }), t0, list);
    }
  };
  const seen = new MutationObserver(() => queued || ((queued = true), next.port2.postMessage(0)));
  seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
  document.querySelector('.scm-icon[aria-label="Commit Graph"]').click();`;
// The history button's click until the list holds 30 commits with their lanes and the frame after
// that has been painted.
const HISTORY_30 = `const [done] = arguments;
  const t0 = performance.now();
  document.querySelector('.scm-icon[aria-label="Commit Graph"]').click();
  const poll = () => {
    const list = document.querySelector(".scm-history:not([hidden]) .scm-hist-list");
    if (list?.firstElementChild?.offsetHeight >= 30 * 32 && list.querySelector(".scm-hist-row"))
      return requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = () => done(performance.now() - t0);
        c.port2.postMessage(0);
      });
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);`;
// The same with one scroll a frame, as a person's scrolling arrives: the frames it takes are shown.
const HISTORY_PACED = `${PAINTED}
  const [done] = arguments;
  const t0 = performance.now();
  let frames = 0;
  document.querySelector('.scm-icon[aria-label="Commit Graph"]').click();
  const poll = () => {
    frames++;
    const list = document.querySelector(".scm-history:not([hidden]) .scm-hist-list");
    if (list) {
      if (list.firstElementChild.offsetHeight >= 200 * 32) return painted((ms, more) => done({ ms, frames: frames + more }), t0, list);
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event("scroll"));
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);`;

const tree = corpus();
if (!tree) {
  console.log("panel refresh on the corpus                   skipped: no /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps)");
  process.exit(0);
}
const repo = corpusRepo(tree);
const vorn = await startVorn({ args: [repo] });
const s = vorn.session;
try {
  await s.waitFor(() => s.execute(`return !!document.querySelector('.wb-switch[title="Source Control"]');`), { timeout: 30000 });
  await s.execute(`document.querySelector('.wb-switch[title="Source Control"]').click(); return true;`);
  await s.waitFor(() => s.execute(`return !!document.querySelector(".scm-commit");`), { timeout: 60000 });
  const ours = [];
  const peer = [];
  for (let r = 0; r <= ROUNDS; r++) {
    const path = `bench-${r}-${Date.now()}.txt`;
    writeFileSync(join(repo, path), "new\n");
    // Each side goes first every other round, so that neither always reads a warm tree.
    const plain = () => peer.push(timed(repo, ["status", "--porcelain=v2", "--branch", "--untracked-files=all"]));
    if (r % 2) plain();
    ours.push(await s.executeAsync(REFRESH, [path]));
    if (!(r % 2)) plain();
    rmSync(join(repo, path));
  }
  // The first round warms the caches of both; it is not counted.
  line("panel refresh, corpus repository", median(ours.slice(1)), median(peer.slice(1)), "git status");

  const logArgs = ["log", "--shortstat", "--max-count=200"];
  // Closed again so that the next round opens a new tab.
  const closeTab = async () => {
    await s.execute(`const t = document.querySelector(".wb-tab-active .wb-tab-close, .wb-tab[aria-selected=true] .wb-tab-close"); t?.click(); return true;`);
    await s.waitFor(() => s.execute(`return !document.querySelector(".scm-history");`));
  };
  const hOurs = [];
  const hPeer = [];
  const paced = [];
  const plainLog = async () => {
    await gitIdle(repo);
    hPeer.push(timed(repo, logArgs));
  };
  for (let r = 0; r <= ROUNDS; r++) {
    if (r % 2) await plainLog();
    await gitIdle(repo);
    hOurs.push(await s.executeAsync(HISTORY, []));
    if (!(r % 2)) await plainLog();
    await closeTab();
    await gitIdle(repo);
    paced.push(await s.executeAsync(HISTORY_PACED, []));
    await closeTab();
  }
  line("history, first 200 commits with lanes", median(hOurs.slice(1).map((h) => h.ms)), median(hPeer.slice(1)), "git log   ");
  const loaded = median(hOurs.slice(1).map((h) => h.loaded));
  const peerMs = median(hPeer.slice(1));
  console.log(`${"  200 in the list, first page painted".padEnd(44)} ours ${loaded.toFixed(1).padStart(7)} ms   git log    ${peerMs.toFixed(1).padStart(7)} ms   ratio ${(loaded / peerMs).toFixed(2)}   (no goal)`);
  const first30 = [];
  const log30 = [];
  for (let r = 0; r <= ROUNDS; r++) {
    await gitIdle(repo);
    first30.push(await s.executeAsync(HISTORY_30, []));
    await closeTab();
    await gitIdle(repo);
    log30.push(timed(repo, ["log", "--shortstat", "--max-count=30"]));
  }
  {
    const o = median(first30.slice(1));
    const g = median(log30.slice(1));
    console.log(`${"history, first 30 commits with lanes".padEnd(44)} ours ${o.toFixed(1).padStart(7)} ms   git log    ${g.toFixed(1).padStart(7)} ms   difference ${(o - g).toFixed(1)} ms   goal: difference at most 60 ms`);
  }
  const pacedMs = median(paced.slice(1).map((p) => p.ms));
  const frames = median(paced.slice(1).map((p) => p.frames));
  console.log(`${"  the same, one scroll a frame".padEnd(44)} ours ${pacedMs.toFixed(1).padStart(7)} ms   ${frames} frames, ${(pacedMs / frames).toFixed(1)} ms a frame (no goal: a page a scroll)`);
} finally {
  await vorn.stop();
}
