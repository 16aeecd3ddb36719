// The explorer in the real window on a temporary folder, with the real file back end: the tree
// follows the disk and changes it under pointer and keyboard input, files dropped from another
// desktop program are copied in, and "Open in Terminal" opens a real shell.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn, vornBinary } from "../lib/driver.mjs";
import { term, typeInto, waitPrompt, waitText } from "../lib/terminal.mjs";

const out = new URL("../out/", import.meta.url);
const base = realpathSync(mkdtempSync(join(tmpdir(), "vorn-explorer-")));
const root = join(base, "work");
const outside = join(base, "outside");

let vorn;
let s;
// Other programs the tests start (drag sources), ended at the close whatever happened.
const others = [];

before(async () => {
  for (const d of ["src/lib", "dest", "big", "other/deep"]) mkdirSync(join(root, d), { recursive: true });
  mkdirSync(outside);
  writeFileSync(join(root, "src/main.ts"), "export {};\n");
  writeFileSync(join(root, "src/lib/util.ts"), "");
  writeFileSync(join(root, "a.txt"), "a\n");
  writeFileSync(join(root, "b.txt"), "root b\n");
  writeFileSync(join(root, "dest/b.txt"), "dest b\n");
  writeFileSync(join(root, ".hidden"), "");
  for (let i = 0; i < 2000; i++) writeFileSync(join(root, "big", `f${String(i).padStart(4, "0")}.txt`), "");
  vorn = await startVorn({ args: [root] });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.terminal && !!document.querySelector('.ex-entry')"));
  mkdirSync(out, { recursive: true });
});
after(async () => {
  for (const p of others) p.kill();
  await vorn?.stop();
  rmSync(base, { recursive: true, force: true });
});

// ---- what the explorer shows

const labels = () => s.execute(`return [...document.querySelectorAll(".ex-list .ex-entry")].map((r) => r.dataset.path);`);
const shown = async (path) => (await labels()).includes(path);
const rowRect = (path) =>
  s.execute(
    `const r = [...document.querySelectorAll(".ex-row[data-path]")].find((e) => e.dataset.path === arguments[0])?.getBoundingClientRect();
     return r ? { x: r.left + 40, y: r.top + r.height / 2 } : null;`,
    [path],
  );
const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const toasts = () => s.execute(`return [...document.querySelectorAll(".wb-toast")].map((t) => t.textContent);`);
const textOf = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);

async function clickRow(path) {
  const at = await s.waitFor(() => rowRect(path));
  const press = [
    { type: "pointerMove", origin: "viewport", x: Math.round(at.x), y: Math.round(at.y) },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ];
  await s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: press }]);
}
// The X server's own input: the desktop's pointer, for a right click and for drags from another
// program. (The driver's secondary button stays pressed in the page after its release.)
const xdo = (...args) => execFileSync("xdotool", args.map(String));
const onScreen = async ({ x, y }) => {
  const win = await s.execute("return { x: window.screenX, y: window.screenY };");
  return { x: Math.round(win.x + x), y: Math.round(win.y + y) };
};
async function rightClickRow(path) {
  const at = await onScreen(await s.waitFor(() => rowRect(path)));
  xdo("mousemove", at.x, at.y, "click", 3);
}
async function menuChoose(label) {
  await s.waitFor(async () => (await count(".wb-menu")) === 1);
  const item = await s.waitFor(() =>
    s.execute(
      `const b = [...document.querySelectorAll(".wb-menu [role=menuitem]")].find((e) => e.textContent === arguments[0]);
       if (!b) return null; const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      [label],
    ),
  );
  await s.clickAt(item);
}
function typeKeys(text) {
  const keys = [...text].map((c) => (c === "\n" ? Key.Enter : c));
  return s.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
}
const expandedState = (path) =>
  s.execute(`return [...document.querySelectorAll(".ex-row[data-path]")].find((e) => e.dataset.path === arguments[0])?.getAttribute("aria-expanded") ?? null;`, [path]);
async function expand(path) {
  if ((await s.waitFor(() => expandedState(path))) !== "true") await clickRow(path);
  await s.waitFor(async () => (await expandedState(path)) === "true" && (await count(".ex-row.ex-muted")) === 0);
}

// ---- the program's inotify watches, read from /proc: the inode numbers it watches

function vornPid() {
  const exe = realpathSync(vornBinary);
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${vorn.home}`)) return pid;
    } catch {}
  }
  throw new Error("the program's process was not found");
}
function watchedInodes() {
  const pid = vornPid();
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let link = "";
    try {
      link = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {}
    if (link !== "anon_inode:inotify") continue;
    for (const m of readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8").matchAll(/^inotify wd:\S+ ino:([0-9a-f]+)/gm)) inodes.add(parseInt(m[1], 16));
  }
  return inodes;
}

// ---- tests

test("the tree lists the root; a new file, a rename and a two-click delete change the disk", async () => {
  assert.equal(await textOf(".ex-head-root span"), "work");
  assert.deepEqual((await labels()).slice(0, 6), ["big", "dest", "other", "src", "a.txt", "b.txt"].map((n) => join(root, n)));
  assert.equal(await shown(join(root, ".hidden")), false);

  await s.click('.ex-head [aria-label="New file"]');
  await s.waitFor(async () => (await count(".ex-name")) === 1);
  await typeKeys("notes.md\n");
  await s.waitFor(() => shown(join(root, "notes.md")));
  assert.ok(existsSync(join(root, "notes.md")));

  // A click opens the file in a preview tab; a double click renames it, the field starting with
  // the name before its extension selected. The double click lands once the tab is open, so its
  // first click has nothing left to open.
  await clickRow(join(root, "notes.md"));
  await s.waitFor(async () => (await textOf(".wb-titlebar .wb-tab-active .wb-tab-label")) === "notes.md");
  // The window tells a double click from two clicks by the time between them, which a loaded
  // machine can stretch: the gesture is made again until the field shows.
  for (let tries = 1; ; tries++) {
    await s.doubleClickAt(await rowRect(join(root, "notes.md")));
    try {
      await s.waitFor(async () => (await count(".ex-name")) === 1, { timeout: 3000 });
      break;
    } catch (e) {
      if (tries === 4) throw e;
    }
  }
  await typeKeys("todo\n");
  await s.waitFor(() => shown(join(root, "todo.md")));
  assert.deepEqual([existsSync(join(root, "notes.md")), existsSync(join(root, "todo.md"))], [false, true]);

  await rightClickRow(join(root, "todo.md"));
  await menuChoose("Delete");
  assert.equal(await textOf(".wb-menu .ex-delete .wb-menuitem-label"), "Click again to confirm");
  assert.ok(existsSync(join(root, "todo.md")));
  await menuChoose("Click again to confirm");
  await s.waitFor(async () => !(await shown(join(root, "todo.md"))));
  assert.equal(existsSync(join(root, "todo.md")), false);
});

test("a drag moves a file into a folder; onto a folder that holds its name it moves nothing", async () => {
  const drag = async (from, to) => {
    const a = await rowRect(from);
    const b = await rowRect(to);
    await s.drag([a, { x: a.x + 8, y: a.y + 4 }, b]);
  };
  await drag(join(root, "a.txt"), join(root, "dest"));
  await s.waitFor(async () => existsSync(join(root, "dest/a.txt")));
  assert.equal(existsSync(join(root, "a.txt")), false);
  await s.waitFor(async () => !(await shown(join(root, "a.txt"))));

  await s.execute(`
    window.__warnings = [];
    const warn = console.warn.bind(console);
    console.warn = (...a) => (window.__warnings.push(a.join(" ")), warn(...a));
    return true;`);
  await drag(join(root, "b.txt"), join(root, "dest"));
  const warning = `move skipped: "b.txt" already exists in ${join(root, "dest")}`;
  await s.waitFor(async () => (await s.execute("return window.__warnings;")).includes(warning));
  assert.equal(readFileSync(join(root, "b.txt"), "utf8"), "root b\n");
  assert.equal(readFileSync(join(root, "dest/b.txt"), "utf8"), "dest b\n");
  assert.ok(await shown(join(root, "b.txt")));
});

test("folders made and removed outside show by themselves, and a folder gone from the tree is no longer watched", async () => {
  mkdirSync(join(root, "made"));
  mkdirSync(join(root, "made/inner"));
  await s.waitFor(() => shown(join(root, "made")), { timeout: 5000 });
  await expand(join(root, "made"));
  await s.waitFor(() => shown(join(root, "made/inner")), { timeout: 5000 });
  await expand(join(root, "made/inner"));
  const inodes = [statSync(join(root, "made")).ino, statSync(join(root, "made/inner")).ino];
  await s.waitFor(async () => inodes.every((i) => watchedInodes().has(i)));

  // Moved out of the root, both folders still exist: only the explorer can let go of them.
  renameSync(join(root, "made"), join(outside, "made"));
  await s.waitFor(async () => !(await shown(join(root, "made"))), { timeout: 5000 });
  await s.waitFor(async () => inodes.every((i) => !watchedInodes().has(i)), { timeout: 5000 });

  mkdirSync(join(root, "gone/sub"), { recursive: true });
  await s.waitFor(() => shown(join(root, "gone")), { timeout: 5000 });
  await expand(join(root, "gone"));
  await s.waitFor(() => shown(join(root, "gone/sub")), { timeout: 5000 });
  execFileSync("rm", ["-rf", join(root, "gone")]);
  await s.waitFor(async () => (await labels()).every((p) => !p.startsWith(join(root, "gone"))), { timeout: 5000 });
});

test("an open build folder and an open folder under a link show what changes in them", async () => {
  // The back end watches neither the build folder (its skip list) nor the link's path as shown.
  mkdirSync(join(root, "build"));
  mkdirSync(join(outside, "linked-target"));
  symlinkSync(join(outside, "linked-target"), join(root, "linked"));
  await s.waitFor(async () => (await shown(join(root, "build"))) && (await shown(join(root, "linked"))), { timeout: 5000 });
  await expand(join(root, "build"));
  await expand(join(root, "linked"));
  writeFileSync(join(root, "build/out.o"), "");
  writeFileSync(join(outside, "linked-target/new.txt"), "");
  await s.waitFor(async () => (await shown(join(root, "build/out.o"))) && (await shown(join(root, "linked/new.txt"))), { timeout: 15000 });
  execFileSync("rm", ["-rf", join(root, "build"), join(root, "linked")]);
  await s.waitFor(async () => (await labels()).every((p) => !p.startsWith(join(root, "build")) && !p.startsWith(join(root, "linked"))), { timeout: 5000 });
});

test("showing hidden files keeps the open folders open", async () => {
  await expand(join(root, "src"));
  await s.waitFor(() => shown(join(root, "src/main.ts")));
  await s.writePref("showHidden", true);
  await s.waitFor(() => shown(join(root, ".hidden")));
  assert.ok(await shown(join(root, "src/main.ts")));
  await s.writePref("showHidden", false);
  await s.waitFor(async () => !(await shown(join(root, ".hidden"))));
  assert.ok(await shown(join(root, "src/main.ts")));
});

test("a query sends one search once typing rests, and none for one character", async () => {
  await s.execute(`
    window.__searches = [];
    const h = window.webkit.messageHandlers.vorn;
    const post = h.postMessage.bind(h);
    h.postMessage = (m) => { if (m[1] === "fs_search") window.__searches.push(JSON.parse(m[2]).query); return post(m); };
    return true;`);
  await s.click('.ex-head [aria-label="Search files"]');
  await s.waitFor(async () => (await count(".ex-search-input")) === 1);
  await typeKeys("m");
  await s.waitFor(async () => (await textOf(".ex-root .ex-note")) === "No matches");
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(await s.execute("return window.__searches;"), []);
  await typeKeys("ain");
  await s.waitFor(async () => (await textOf(".ex-hit .ex-hit-name")) === "main.ts");
  assert.equal(await textOf(".ex-hit .ex-hit-rel"), "src/main.ts");
  assert.deepEqual(await s.execute("return window.__searches;"), ["main"]);
  await s.chord(Key.Escape);
  await s.waitFor(async () => (await count(".ex-search-input")) === 0);
});

test("2,000 entries render only the rows in view and a margin", async () => {
  await expand(join(root, "big"));
  await s.waitFor(() => shown(join(root, "big/f0000.txt")));
  const { rendered, inView } = await s.execute(`
    const list = document.querySelector(".ex-list");
    return { rendered: list.querySelectorAll(".ex-row").length, inView: Math.ceil(list.clientHeight / 24) };`);
  assert.ok(rendered >= inView && rendered <= inView + 2 * 8 + 1, `${rendered} rows rendered for ${inView} in view`);
  await s.execute(`const l = document.querySelector(".ex-list"); l.scrollTop = l.scrollHeight; return true;`);
  await s.waitFor(() => shown(join(root, "big/f1999.txt")));
  assert.ok((await count(".ex-list .ex-row")) <= inView + 2 * 8 + 1);
  await s.execute(`document.querySelector(".ex-list").scrollTop = 0; return true;`);
  await clickRow(join(root, "big"));
  await s.waitFor(async () => !(await shown(join(root, "big/f0000.txt"))));
});

test("files dropped from another program are copied into the folder; a name already there is refused", async () => {
  writeFileSync(join(outside, "photo.txt"), "from the desktop\n");
  // A press on the other program's window, moved in steps onto the row and released there; the
  // other program stays until the drop's outcome shows, since the page reads the files from it.
  const drop = async (files, path) => {
    const source = spawn("/usr/bin/python3", [new URL("../lib/drag-source.py", import.meta.url).pathname, "1000", "800", ...files], { stdio: ["ignore", "pipe", "inherit"] });
    others.push(source);
    await new Promise((ok) => source.stdout.on("data", (d) => String(d).includes("ready") && ok()));
    const to = await onScreen(await rowRect(path));
    xdo("mousemove", 1040, 820, "mousedown", 1);
    for (let i = 1; i <= 10; i++) {
      xdo("mousemove", Math.round(1040 + ((to.x - 1040) * i) / 10), Math.round(820 + ((to.y - 820) * i) / 10));
      await new Promise((r) => setTimeout(r, 40));
    }
    await s.waitFor(async () => (await count(".ex-row.ex-drop")) === 1);
    xdo("mouseup", 1);
    return () => source.kill();
  };
  let done = await drop([join(outside, "photo.txt")], join(root, "dest"));
  await s.waitFor(async () => existsSync(join(root, "dest/photo.txt")));
  done();
  assert.equal(readFileSync(join(root, "dest/photo.txt"), "utf8"), "from the desktop\n");
  assert.ok(existsSync(join(outside, "photo.txt")));

  writeFileSync(join(outside, "b.txt"), "another b\n");
  done = await drop([join(outside, "b.txt")], join(root, "dest"));
  await s.waitFor(async () => (await toasts()).some((t) => t.startsWith("Copy failed: ")));
  done();
  assert.equal(readFileSync(join(root, "dest/b.txt"), "utf8"), "dest b\n");
});

// The first terminal tab's pane, which follows its shell's directory.
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
const rootShown = () => s.execute(`return document.querySelector(".ex-head-root")?.getAttribute("title");`);

test("returning to an earlier root opens its folders as they were; a root that does not exist shows its error", async () => {
  await expand(join(root, "other"));
  await expand(join(root, "src"));
  await s.waitFor(async () => (await shown(join(root, "other/deep"))) && (await shown(join(root, "src/main.ts"))));
  // Files opened above may hold the front: the terminal that the program started with is the tab
  // named after the root.
  const tab = await s.waitFor(() =>
    s.execute(
      `const t = [...document.querySelectorAll(".wb-titlebar .wb-tab")].find((e) => e.querySelector(".wb-tab-label")?.textContent === "work");
       if (!t) return null; const r = t.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    ),
  );
  await s.clickAt(tab);
  const leaf = await s.waitFor(activeLeaf);
  await waitPrompt(s, leaf);
  await typeInto(s, leaf, `cd ${join(root, "src")}\n`);
  await s.waitFor(async () => (await rootShown()) === join(root, "src"));
  await s.waitFor(() => shown(join(root, "src/main.ts")));
  await typeInto(s, leaf, `cd ${root}\n`);
  await s.waitFor(async () => (await rootShown()) === root);
  await s.waitFor(() => shown(join(root, "other/deep")));
  assert.ok(await shown(join(root, "src/main.ts")));
  // The screenshot once a frame with these rows has been painted.
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL("explorer.png", out), await s.screenshot());

  mkdirSync(join(root, "doomed"));
  await typeInto(s, leaf, `cd doomed\n`);
  await s.waitFor(async () => (await rootShown()) === join(root, "doomed"));
  rmSync(join(root, "doomed"), { recursive: true });
  await s.click('.ex-head [aria-label="Refresh"]');
  await s.waitFor(async () => /No such file or directory/.test((await textOf(".ex-root .ex-error")) ?? ""));
  assert.equal(await count(".ex-list .ex-row"), 0);
  await typeInto(s, leaf, `cd ${root}\n`);
  await s.waitFor(async () => (await rootShown()) === root);
});

test("Open in Terminal on a folder whose name holds a control character opens the tab there and types nothing", async () => {
  const odd = join(root, "a\u0015b");
  mkdirSync(odd);
  await s.waitFor(() => shown(odd), { timeout: 5000 });
  const tabs = await count(".wb-titlebar .wb-tab");
  await rightClickRow(odd);
  await menuChoose("Open in Terminal");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === tabs + 1);
  const leaf = await s.waitFor(activeLeaf);
  await waitPrompt(s, leaf);
  await s.waitFor(async () => (await toasts()).includes("This path contains control characters and was not typed into the terminal."));
  // The shell started in the folder: its prompt shows the name with the control character drawn
  // as ^U, and nothing was typed after it.
  assert.equal(await term(s, "cwd", leaf), odd);
  const screen = await term(s, "text", leaf, 50);
  assert.ok(screen.trimEnd().endsWith(`${root}/a^Ub#`), screen);
  assert.doesNotMatch(screen, /cd /, screen);
  await typeInto(s, leaf, `printf '[%q]\\n' "$PWD"\n`);
  await waitText(s, leaf, `[$'${odd.replace("\u0015", "\\025")}']`);
});
