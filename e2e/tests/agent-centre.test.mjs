// The agent centre in the real window: a coding agent (the fake `claude` of the test programs) runs
// in a real shell in a terminal tab, the bell lists it, its request for input while another tab is
// in front raises a toast whose Open brings the pane back, and with the window in the background
// the request reaches the desktop's notification service on a private session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { Key, alive, descendants, startVorn } from "../lib/driver.mjs";
import { startBus, startNotifications } from "../lib/keyring.mjs";
import { term, typeInto, waitPrompt, waitText } from "../lib/terminal.mjs";
import { focusWindow as focusXWindow } from "../lib/xwindow.mjs";

const out = new URL("../out/", import.meta.url);
const here = new URL(".", import.meta.url).pathname;
const fakeClaude = resolve(here, "../../tests/fake-bin/claude");
const work = mkdtempSync(join(tmpdir(), "vorn-agents-"));

let vorn;
let s;
let bus;
let service;
// The notifications the desktop's service was asked to show.
let shown;
const others = [];

before(async () => {
  // The agent alone on PATH, not the other test programs; zsh names the command line it runs,
  // which is how the back end sees an agent start before its first report.
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(fakeClaude, join(bin, "claude"));
  bus = await startBus();
  service = await startNotifications(bus);
  shown = service.shown;
  vorn = await startVorn({
    args: [work],
    env: { PATH: `${bin}:${process.env.PATH}`, SHELL: "/usr/bin/zsh", DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime },
  });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && !!document.querySelector('.wb-tabview:not([hidden]) .wb-leaf')"));
  mkdirSync(out, { recursive: true });
});
after(async () => {
  for (const p of others) p.kill();
  await vorn?.stop();
  service?.stop();
  bus?.stop();
  rmSync(work, { recursive: true, force: true });
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const texts = (selector) => s.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const visibleLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const activeTabTitle = () => s.execute(`return document.querySelector(".wb-tab-active")?.textContent ?? null;`);

// Resolves once the page has drawn two more frames, so a screenshot shows what the page holds.
const painted = () => s.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

// Gives the X keyboard focus to the window with this title (the main window, or another program's).
const focusWindow = (title) => focusXWindow(s, title);

async function openCentre() {
  if ((await count(".ac-pop")) === 0) await s.click(".ac-bell");
  await s.waitFor(async () => (await count(".ac-pop")) === 1);
}
async function closeCentre() {
  if ((await count(".ac-pop")) === 1) await s.click(".ac-bell");
  await s.waitFor(async () => (await count(".ac-pop")) === 0);
}

let agentLeaf;
let agentTab;

test("a coding agent started in a terminal pane shows in the agent centre", async () => {
  await focusWindow(await s.title());
  agentLeaf = await visibleLeaf();
  await waitPrompt(s, agentLeaf);
  await openCentre();
  assert.deepEqual(await texts(".ac-empty > div"), ["No agent activity yet.", "Run the Vorn agent or a coding agent to track it here."]);
  await closeCentre();
  await typeInto(s, agentLeaf, "claude\n");
  await waitText(s, agentLeaf, "Fake Claude");
  await openCentre();
  await s.waitFor(async () => (await texts(".ac-agent .ac-status")).join() === "working");
  assert.equal(await s.execute(`return document.querySelector(".ac-agent .ac-name").textContent;`), "Claude Code");
  assert.match((await texts(".wb-pop-head"))[0], /1 active/);
  await painted();
  writeFileSync(new URL("agent-centre.png", out), await s.screenshot());
  await closeCentre();

  // A finished turn in the tab in front of a focused window: waiting, but nothing to tell.
  await typeInto(s, agentLeaf, "tidy the imports\n");
  await waitText(s, agentLeaf, "Done: tidy the imports");
  await openCentre();
  await s.waitFor(async () => (await texts(".ac-agent .ac-status")).join() === "waiting");
  assert.equal(await count(".ac-note"), 0);
  await closeCentre();
});

test("a request for input from a tab behind raises a toast whose Open brings the pane back", async () => {
  const asked = join(work, "ask-1");
  await typeInto(s, agentLeaf, `ask after ${asked}\n`);
  await waitText(s, agentLeaf, `Working on: ask after ${asked}`);
  await s.click(".wb-newtab");
  await s.click(".wb-menu .wb-menuitem:first-child");
  await s.waitFor(async () => (await visibleLeaf()) !== agentLeaf && (await visibleLeaf()) !== 0);
  await waitPrompt(s, await visibleLeaf());
  writeFileSync(asked, "");
  await s.waitFor(async () => (await texts(".wb-toast .wb-toast-text")).includes("Claude Code needs your input"));
  const toast = await s.execute(`const t = [...document.querySelectorAll(".wb-toast")].find((e) => e.textContent.includes("needs your input"));
    return { desc: t.querySelector(".wb-toast-desc")?.textContent, action: t.querySelector(".wb-toast-action")?.textContent, icon: !!t.querySelector(".wb-toast-icon svg") };`);
  assert.equal(toast.action, "Open");
  assert.equal(toast.icon, true);
  // the tab's title, then the jump's keys
  agentTab = toast.desc.split(" · ")[0];
  assert.ok(agentTab, toast.desc);
  assert.match(toast.desc, / · Ctrl Shift A$/);
  assert.equal(await s.execute(`return document.querySelector(".ac-badge")?.textContent ?? null;`), "1");
  await painted();
  writeFileSync(new URL("agent-centre-toast.png", out), await s.screenshot());
  await s.execute(`[...document.querySelectorAll(".wb-toast")].find((e) => e.textContent.includes("needs your input")).querySelector(".wb-toast-action").click(); return true;`);
  await s.waitFor(async () => (await visibleLeaf()) === agentLeaf);
  assert.ok((await activeTabTitle()).includes(agentTab));
  await openCentre();
  assert.deepEqual(await texts(".ac-note .ac-name"), ["Claude Code needs input"]);
  await closeCentre();
});

test("with the window in the background the request goes to the desktop's notification service", async () => {
  await typeInto(s, agentLeaf, "y\n");
  await waitText(s, agentLeaf, "Working on: y");
  const asked = join(work, "ask-2");
  await typeInto(s, agentLeaf, `ask after ${asked}\n`);
  await waitText(s, agentLeaf, `Working on: ask after ${asked}`);
  // Another desktop program (the drag source of the explorer's tests) takes the keyboard focus.
  const other = spawn("/usr/bin/python3", [new URL("../lib/drag-source.py", import.meta.url).pathname, "600", "400", work], { stdio: ["ignore", "pipe", "inherit"] });
  others.push(other);
  await new Promise((ok) => other.stdout.on("data", (d) => String(d).includes("ready") && ok()));
  await focusWindow("vorn-drag-source");
  // The page has seen its window lose the focus.
  await s.waitFor(async () => !(await s.execute("return document.hasFocus();")));
  writeFileSync(asked, "");
  await s.waitFor(async () => shown.length > 0);
  assert.deepEqual(
    shown.map((n) => [n.summary, n.body]),
    [["Claude Code needs your input", agentTab]],
  );
  assert.equal(await count(".wb-toast"), 0);
  await focusWindow(await s.title());
  await openCentre();
  assert.deepEqual(await texts(".ac-note .ac-name"), ["Claude Code needs input", "Claude Code needs input"]);
  await closeCentre();
});

test("the agent's exit ends its entry", async () => {
  await typeInto(s, agentLeaf, "exit\n");
  await waitPrompt(s, agentLeaf);
  await openCentre();
  await s.waitFor(async () => (await count(".ac-agent")) === 0);
  assert.equal(await count(".ac-note"), 2);
  await s.chord(Key.Escape);
  await s.waitFor(async () => (await count(".ac-pop")) === 0);
});

// The program's processes, found by the folder it was started in (the test driver on that bus may end with it).
const programPids = () =>
  readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .filter((pid) => {
      try {
        const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        return args.includes("--automation") && args.includes(work);
      } catch {
        return false;
      }
    })
    .map(Number);

// Last: the driver of these tests may not outlive the bus.
test("the program outlives the end of the session bus", async () => {
  const pids = programPids();
  assert.equal(pids.length, 1);
  const [pid] = pids;
  bus.stop();
  // Losing the bus used to end the whole program with its shells (the shared connection's default);
  // give that the moment it took.
  await new Promise((r) => setTimeout(r, 1500));
  assert.ok(alive(pid), "the program is still running");
  // The test driver went with the bus, so the program is ended here: left, its window would stay
  // on the display over the next tests' windows.
  // Its web and network processes end after it, orphaned, out of the run's sight: wait for them as
  // the run's own stop would (on a loaded machine a web process takes seconds to notice).
  const all = [pid, ...descendants(pid)];
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100 && all.some(alive); i++) await new Promise((r) => setTimeout(r, 100));
  for (const p of all.filter(alive)) process.kill(p, "SIGKILL");
});
