// Terminal panes of the real program with real shells: typing, colours, resize, exit status, a
// hidden pane flooded with output, four panes, command blocks under bash, zsh and fish with their
// header tools, private panes, the clipboard, page zoom and the colours of search matches.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, ownDesktopClipboard, readDesktopClipboard, startVorn } from "../lib/driver.mjs";
import { cellBox, term, termAsync, typeInto, waitHook, waitPrompt, waitText } from "../lib/terminal.mjs";

let vorn;
let s;
const out = new URL("../out/", import.meta.url);

before(async () => {
  vorn = await startVorn();
  s = vorn.session;
  await waitHook(s);
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
});

let shells;
// Shells are named to the back end by the paths it lists.
async function pane(layout, shell = "bash") {
  shells ??= JSON.parse((await s.invoke("pty_list_shells")).body);
  const entry = shells.find((e) => e.path.endsWith(`/${shell}`));
  assert.ok(entry, `${shell} is installed`);
  await term(s, "prefs", { terminalShell: entry.path });
  await term(s, "layout", Array.isArray(layout) ? layout : [layout]);
}

for (const shell of ["bash", "zsh", "fish"]) {
  test(`${shell}: typed keys reach the shell and its echo is on screen`, async () => {
    const id = { bash: 1001, zsh: 1002, fish: 1003 }[shell];
    await pane({ leafId: id, focused: true }, shell);
    await waitPrompt(s, id);
    await typeInto(s, id, "echo hi\n");
    const text = await waitText(s, id, /\nhi\n/);
    assert.match(text, /echo hi/);
  });
}

test("a typed key's echo is drawn as soon as it is parsed, not at a later frame", async () => {
  await pane({ leafId: 1004, focused: true }, "bash");
  await waitPrompt(s, 1004);
  assert.equal(await term(s, "watchEcho", 1004, "z"), true);
  await typeInto(s, 1004, "z");
  assert.equal(await termAsync(s, "echoWatched", 1004), true);
});

test("256 colours are drawn with their palette index", async () => {
  await pane({ leafId: 1010, focused: true });
  await waitPrompt(s, 1010);
  await typeInto(
    s,
    1010,
    "for r in 0 1 2 3 4 5 6 7; do printf 'R%s:' $r; for c in $(seq 0 31); do printf '\\033[38;5;%dm#' $((r*32+c)); done; printf '\\033[0m\\n'; done; printf 'end%s\\n' -256\n",
  );
  // The last row is whole only once what follows it is on screen.
  await waitText(s, 1010, "end-256");
  for (let r = 0; r < 8; r++) {
    const colours = await term(s, "fgColours", 1010, `R${r}:#`);
    assert.deepEqual(colours.slice(3), Array.from({ length: 32 }, (_, c) => r * 32 + c), `row ${r}`);
  }
});

test("resizing the window reaches the shell's stty size", async () => {
  await pane({ leafId: 1020, focused: true });
  await waitPrompt(s, 1020);
  const before = await term(s, "size", 1020);
  await typeInto(s, 1020, "stty size\n");
  await waitText(s, 1020, `\n${before.rows} ${before.cols}\n`);
  const rect = await s.cmd("GET", "/window/rect");
  await s.cmd("POST", "/window/rect", { width: rect.width + 240, height: rect.height + 120 });
  await s.waitFor(async () => {
    const now = await term(s, "size", 1020);
    return now.cols > before.cols && now.rows > before.rows;
  });
  const after = await term(s, "size", 1020);
  // the session follows 256 ms after the last change of cells
  await new Promise((r) => setTimeout(r, 400));
  await typeInto(s, 1020, "clear; stty size\n");
  await waitText(s, 1020, `${after.rows} ${after.cols}`);
  await s.cmd("POST", "/window/rect", { width: rect.width, height: rect.height });
});

test("exit 3 ends the session with its status and stops input", async () => {
  await pane({ leafId: 1030, focused: true });
  await waitPrompt(s, 1030);
  await typeInto(s, 1030, "exit 3\n");
  await s.waitFor(async () => (await term(s, "exitCode", 1030)) === 3);
  assert.equal(await term(s, "stdinDisabled", 1030), true);
  assert.equal(await term(s, "write", 1030, "echo no\r"), false);
});

test("a hidden pane that receives 3 MiB shows the notice and replays from a line boundary", async () => {
  const dir = mkdtempSync(join(tmpdir(), "vorn-flood-"));
  const go = join(dir, "go");
  const done = join(dir, "done");
  await pane([{ leafId: 1040, focused: true }, { leafId: 1041 }]);
  await waitPrompt(s, 1040);
  // Set once the window's own preferences have loaded, which would otherwise replace it.
  await term(s, "prefs", { terminalScrollback: 50000 });
  // A background job writes once told to, while the shell sits idle at its prompt.
  await typeInto(
    s,
    1040,
    `(while [ ! -e ${go} ]; do sleep 0.05; done; head -c 3145728 /dev/zero | tr '\\0' x | fold -w 100; echo; echo END-OF-FLOOD; : > ${done}) &\n`,
  );
  await waitText(s, 1040, /\[1\] \d+/);
  await term(s, "update", 1040, { visible: false });
  await s.waitFor(async () => (await term(s, "leaf", 1040)).hasSlot === false);
  // Five other shown panes take every renderer, so the hidden pane's output has nowhere to go but its ring.
  const others = [1042, 1043, 1044, 1045, 1046];
  await term(s, "layout", [{ leafId: 1040, visible: false }, ...others.map((leafId) => ({ leafId }))]);
  await s.waitFor(async () => (await term(s, "pool")).every((slot) => slot.retained !== 1040 && slot.current !== 1040));
  writeFileSync(go, "");
  await s.waitFor(async () => (await term(s, "leaf", 1040)).overflowed, { timeout: 30000 });
  // A full ring keeps its size while output still flows, so the job itself tells when it is done;
  // shown before that, the rest would push the notice out of the lines read below.
  await s.waitFor(async () => existsSync(done), { timeout: 60000, interval: 250 });
  let size = -1;
  await s.waitFor(async () => {
    const now = (await term(s, "leaf", 1040)).ring;
    const done = now === size;
    size = now;
    return done;
  }, { interval: 500 });
  assert.ok(size <= 1024 * 1024);
  await term(s, "layout", [{ leafId: 1040, focused: true }]);
  const text = await waitText(s, 1040, /\nEND-OF-FLOOD(\n|$)/, { lines: 20000 });
  const lines = text.split("\n");
  const notice = lines.findIndex((l) => l.includes("[vorn: some output was dropped while this tab was hidden]"));
  assert.ok(notice >= 0, `the notice is shown:\n${lines.slice(0, 5).join("\n")}\n...\n${lines.length} lines`);
  assert.equal(lines[notice + 1], "x".repeat(100), "the replay starts at a line boundary");
  await term(s, "prefs", { terminalScrollback: 2000 });
});

test("four panes each run their own shell", async () => {
  const ids = [1050, 1051, 1052, 1053];
  await pane(ids.map((leafId, i) => ({ leafId, focused: i === 0 })));
  for (const id of ids) await waitPrompt(s, id);
  for (const id of ids) await typeInto(s, id, `echo pane-$((${id} - 1049)); ls --color=always / | head -5\n`);
  for (const [i, id] of ids.entries()) {
    const text = await waitText(s, id, `\npane-${i + 1}\n`);
    // a renderer taken over from an earlier pane shows nothing of that pane
    assert.ok(!text.includes("END-OF-FLOOD") && ids.every((_, j) => j === i || !text.includes(`\npane-${j + 1}\n`)), `pane ${id} shows only its own output:\n${text}`);
  }
  const sessions = await Promise.all(ids.map((id) => term(s, "sessionId", id)));
  assert.equal(new Set(sessions).size, 4);
  const pool = await term(s, "pool");
  assert.ok(pool.length <= 5);
  for (const id of ids) assert.ok(pool.some((slot) => slot.current === id && !slot.parked));
  writeFileSync(new URL("terminal-four-panes.png", out), await s.screenshot());
});

test("shown panes that lost their renderers to others get them back when other panes hide, running a job or idle", async () => {
  const ids = [1110, 1111, 1112, 1113, 1114, 1115];
  const shown = new Set(ids);
  await pane(ids.map((leafId, i) => ({ leafId, focused: i === 0 })));
  const currents = async () => (await term(s, "pool")).filter((slot) => !slot.parked).map((slot) => slot.current);
  // More panes shown than there are renderers (the workbench's own pane may be one of them): once
  // every pane has its session and all five renderers are shown, the same panes have none twice in
  // a row.
  let last = "";
  const lackingSome = async () => {
    if ((await Promise.all([...shown].map((id) => term(s, "sessionId", id)))).some((sid) => sid == null)) return false;
    const have = await currents();
    const lacking = [...shown].filter((id) => !have.includes(id));
    const key = JSON.stringify(lacking);
    const settled = key === last;
    last = key;
    return have.length === 5 && lacking.length > 0 && settled && lacking;
  };
  let busyPane = null;
  for (const busy of [true, false]) {
    const lacking = await s.waitFor(lackingSome);
    // As many panes with renderers hide; a pane that hides while a job runs keeps its renderer,
    // parked, an idle one gives it up.
    const hide = [...shown].filter((id) => !lacking.includes(id) && id !== ids[0] && id !== busyPane).slice(0, lacking.length);
    for (const id of hide) await waitPrompt(s, id);
    if (busy) {
      busyPane = hide[0];
      await typeInto(s, busyPane, "sleep 600\n");
      await s.waitFor(async () => (await term(s, "leaf", busyPane)).commandRunning);
    }
    for (const id of hide) {
      await term(s, "update", id, { visible: false });
      shown.delete(id);
    }
    await s.waitFor(async () => {
      const have = await currents();
      return [...shown].every((id) => have.includes(id));
    });
    // Each shows its own shell again and takes keys.
    for (const id of lacking) {
      await waitPrompt(s, id);
      await typeInto(s, id, `echo back-$((${id} - 1000))\n`);
      await waitText(s, id, `\nback-${id - 1000}\n`);
    }
    for (const id of hide) {
      await term(s, "update", id, { visible: true });
      shown.add(id);
    }
  }
  await term(s, "write", busyPane, "\x03");
});

test("a command-block pane under zsh: ls -la makes one block, a failing command shows exit 2", async () => {
  await pane({ leafId: 1060, blocks: true, focused: true }, "zsh");
  await waitPrompt(s, 1060);
  await term(s, "submit", 1060, "ls -la");
  const one = await s.waitFor(async () => {
    const b = await term(s, "blocks", 1060);
    return b && b.mode === "prompt" && b.blocks.length === 1 && b;
  });
  assert.equal(one.blocks[0].command, "ls -la");
  assert.equal(one.blocks[0].exitCode, 0);
  assert.match(one.texts[0].output, /total \d+/);
  await term(s, "submit", 1060, "sh -c 'exit 2'");
  const two = await s.waitFor(async () => {
    const b = await term(s, "blocks", 1060);
    return b && b.mode === "prompt" && b.blocks.length === 2 && b;
  });
  assert.equal(two.blocks[1].exitCode, 2);
  const exitLabel = await s.waitFor(() =>
    s.execute(`return [...document.querySelectorAll('[data-leaf-id="1060"] ~ .bt-overlay .bt-exit')].map((e) => e.textContent).join('|')`),
  );
  assert.equal(exitLabel, "exit 2");
  await term(s, "submit", 1060, "printf '\\033[32mgreen\\033[0m and plain\\n'; git --version");
  await s.waitFor(async () => (await term(s, "blocks", 1060))?.blocks.length === 3);
  await termAsync(s, "flushed", 1060);
  writeFileSync(new URL("terminal-blocks.png", out), await s.screenshot());
});

test("a private pane's text never reaches the AI; a normal pane's reaches it redacted", async () => {
  await pane([{ leafId: 1070, isPrivate: true, focused: true }, { leafId: 1071 }]);
  await waitPrompt(s, 1070);
  await waitPrompt(s, 1071);
  const key = "sk-proj-" + "Q".repeat(32);
  for (const id of [1070, 1071]) await typeInto(s, id, `echo OPENAI_API_KEY=${key}\n`);
  await waitText(s, 1071, `\nOPENAI_API_KEY=${key}\n`);
  await waitText(s, 1070, `\nOPENAI_API_KEY=${key}\n`);
  assert.equal(await term(s, "aiText", 1070), null);
  const seen = await term(s, "aiText", 1071);
  assert.match(seen, /OPENAI_API_KEY=<REDACTED>/);
  assert.ok(!seen.includes("QQQQ"));
});

// Runs commands in a block pane one after another, each to its end.
async function runBlocks(id, commands) {
  for (const [n, line] of commands.entries()) {
    await term(s, "submit", id, line);
    await s.waitFor(async () => {
      const b = await term(s, "blocks", id);
      return b?.mode === "prompt" && b.blocks.length === n + 1;
    });
  }
  await termAsync(s, "flushed", id);
}

const overlay = (id) => `[data-leaf-id="${id}"] ~ .bt-overlay`;

// A real click at the centre of what the selector finds.
async function clickOn(selector) {
  const r = await s.waitFor(() => s.rect(selector));
  await s.clickAt({ x: r.cx, y: r.cy });
}

for (const shell of ["bash", "zsh", "fish"]) {
  test(`${shell} command blocks: the screen shows the commands and their output only; each header sits below the block before it`, async () => {
    const id = { bash: 1080, zsh: 1081, fish: 1082 }[shell];
    await pane({ leafId: id, blocks: true, focused: true }, shell);
    await waitPrompt(s, id);
    await runBlocks(id, ["echo one", "echo two", "echo three"]);
    // One empty row before the first prompt, two before every later one, and nothing else.
    assert.equal(await term(s, "text", id), "\necho one\none\n\n\necho two\ntwo\n\n\necho three\nthree");
    const bars = await s.waitFor(async () => {
      const list = await s.execute(
        `return [...document.querySelectorAll(arguments[0] + " .bt-bar")].map((bar) => ({
           top: bar.getBoundingClientRect().top,
           divider: bar.parentElement.querySelector(".bt-divider").getBoundingClientRect().top,
         }));`,
        [overlay(id)],
      );
      return list.length === 3 && list;
    });
    for (let k = 1; k < bars.length; k++)
      assert.ok(bars[k].top >= bars[k - 1].divider, `header ${k + 1} at ${bars[k].top} covers the block above, which ends at ${bars[k - 1].divider}`);
  });
}

// bash marks a command's start without its text; a command sent from the bar is known by the bar.
for (const [shell, command] of [["bash", "seq 1 200"], ["zsh", "seq 1 200"], ["fish", "seq 1 200"]]) {
  test(`${shell} command blocks: the header of a long block reads "${command}"; Run again and Copy command follow the text`, async () => {
    const id = { bash: 1083, zsh: 1084, fish: 1085 }[shell];
    const hasText = command !== "command";
    await pane({ leafId: id, blocks: true, focused: true }, shell);
    await waitPrompt(s, id);
    await runBlocks(id, ["seq 1 200"]);
    // The block runs above the top of the screen, so its header sticks there.
    const sticky = `${overlay(id)} .bt-sticky`;
    assert.equal(await s.waitFor(() => s.execute(`return document.querySelector(arguments[0])?.textContent.includes("⋯") && document.querySelector(arguments[0] + " .bt-sticky-cmd").textContent;`, [sticky])), command);
    assert.equal(await s.execute(`return !!document.querySelector(arguments[0] + ' button[title="Run again"]');`, [sticky]), hasText);
    await clickOn(`${sticky} button[title="Block actions"]`);
    const items = await s.waitFor(() =>
      s.execute(`const m = document.querySelector(arguments[0] + " .bt-menu"); return m && [...m.querySelectorAll("button")].map((b) => b.textContent + (b.disabled ? " (off)" : ""));`, [sticky]),
    );
    assert.deepEqual(items, [
      `Run again${hasText ? "" : " (off)"}`,
      `Copy command${hasText ? "" : " (off)"}`,
      "Copy output",
      "Copy command and output",
      "Attach to AI chat",
      "Find in block",
    ]);
    if (!hasText) return;
    await clickOn(`${sticky} .bt-menu button:nth-child(2)`);
    await s.waitFor(async () => readDesktopClipboard() === command);
  });
}

test("a block header's tools are what the pointer is over, and a click there opens Block actions", async () => {
  const id = 1086;
  await pane({ leafId: id, blocks: true, focused: true }, "zsh");
  await waitPrompt(s, id);
  await runBlocks(id, ["echo one", "echo two"]);
  const bar = `${overlay(id)} .bt-bar[data-block-id="b1"]`;
  for (const title of ["Run again", "Block actions"]) {
    const tool = `${bar} button[title="${title}"]`;
    const r = await s.rect(tool);
    assert.ok(await s.under({ x: r.cx, y: r.cy }, tool), `${title}: the pointer at its centre is over something else`);
  }
  await clickOn(`${bar} button[title="Block actions"]`);
  assert.equal(await s.waitFor(() => s.execute(`return document.querySelector(arguments[0] + " .bt-menu button")?.textContent;`, [bar])), "Run again");
  assert.equal(await term(s, "blocks", id).then((b) => b.blocks.length), 2);
  await s.chord(Key.Escape);
});

test("the clipboard: Ctrl+Shift+C copies the selection, Ctrl+Shift+V pastes, OSC 52 writes to it", async () => {
  const id = 1090;
  await pane({ leafId: id, focused: true });
  await waitPrompt(s, id);
  assert.deepEqual(await s.invoke("plugin:clipboard-manager|write_text", { text: "from the page" }), { ok: true, body: "null" });
  assert.equal(readDesktopClipboard(), "from the page");

  await typeInto(s, id, "echo copy-me-$((6*7))\n");
  await waitText(s, id, "\ncopy-me-42\n");
  const rows = await term(s, "rows", id);
  const row = rows.indexOf("copy-me-42");
  // A double click on the word selects it, as the person would.
  const c = await cellBox(s, id, 3, row);
  await s.doubleClickAt({ x: c.x + c.width / 2, y: c.y + c.height / 2 });
  await s.waitFor(async () => (await term(s, "selection", id)) === "copy-me-42");
  await s.chord(Key.Ctrl, Key.Shift, "C");
  await s.waitFor(async () => readDesktopClipboard() === "copy-me-42");

  const release = ownDesktopClipboard("echo pasted-$((40+2))");
  try {
    await s.waitFor(async () => readDesktopClipboard() === "echo pasted-$((40+2))");
    await s.chord(Key.Ctrl, Key.Shift, "V");
    await waitText(s, id, /echo pasted-\$\(\(40\+2\)\)$/, { timeout: 5000 });
    await typeInto(s, id, "\n");
    await waitText(s, id, "\npasted-42\n");
  } finally {
    release();
  }

  await typeInto(s, id, "printf '\\033]52;c;%s\\033\\\\' \"$(printf 'osc-52 ✓' | base64)\"\n");
  await s.waitFor(async () => readDesktopClipboard() === "osc-52 ✓");
  // The pane says so itself.
  const notice = (leaf) => s.execute(`return document.querySelector('[data-test-pane="' + arguments[0] + '"] .vorn-term-notice')?.textContent ?? null;`, [leaf]);
  assert.equal(await s.waitFor(() => notice(id)), "A program in this terminal copied 8 characters");

  // A pane without the focus cannot replace the clipboard.
  const other = 1091;
  await term(s, "layout", [{ leafId: id, focused: true }, { leafId: other }]);
  await waitPrompt(s, other);
  await typeInto(s, other, "printf '\\033]52;c;%s\\033\\\\' \"$(printf 'from-the-other-pane' | base64)\"; echo other-$((6*7))\n");
  await waitText(s, other, "\nother-42\n");
  assert.equal(await notice(other), null);
  assert.equal(readDesktopClipboard(), "osc-52 ✓");
});

test("at page zoom 1.25 the terminal's cells are drawn at the renderer's own size, not scaled again", async () => {
  // A new tab of the workbench itself, which the page zoom applies to.
  await term(s, "layout", []);
  const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);
  const before = await activeLeaf();
  await s.click(".wb-newtab");
  await s.click(".wb-menu .wb-menuitem:first-child");
  const leaf = await s.waitFor(async () => {
    const id = await activeLeaf();
    return id !== before && id;
  });
  await waitPrompt(s, leaf);
  // A run of 40 red cells: its width on the screenshot is 40 cells as the person sees them.
  const redRun = async () => {
    const shot = await s.pixels();
    let best = 0;
    for (let y = 0; y < shot.height; y += 2) {
      let run = 0;
      for (let x = 0; x < shot.width; x++) {
        const [r, g, b] = shot.at(x, y);
        run = r > 200 && g < 140 && b < 140 ? run + 1 : 0;
        best = Math.max(best, run);
      }
    }
    return best;
  };
  for (const zoom of [1, 1.25]) {
    await s.writePref("zoomLevel", zoom);
    await s.waitFor(() => s.execute(`return getComputedStyle(document.documentElement).getPropertyValue("--app-zoom").trim() === arguments[0];`, [String(zoom)]));
    await typeInto(s, leaf, "clear; printf '\\033[41m%40s\\033[0m\\n' ''\n");
    await new Promise((r) => setTimeout(r, 500));
    await termAsync(s, "flushed", leaf);
    const cell = await term(s, "cell", leaf);
    const width = await redRun();
    assert.ok(Math.abs(width - 40 * cell.width) <= 2, `zoom ${zoom}: 40 cells of ${cell.width} px are ${width} px on screen`);
  }
  await s.writePref("zoomLevel", 1);
});

test("a new tab's prompt is on view once parsed, drawn by the renderer's rows; the GPU renderer takes over after", async () => {
  await term(s, "layout", []);
  await s.click(".wb-newtab");
  await s.waitFor(() => s.execute("return !!document.querySelector('.wb-menu .wb-menuitem');"));
  // Checked on every frame from the click: the first frame whose pane holds text, as painted.
  const first = await s.executeAsync(`
    const done = arguments[0];
    const hook = window.__VORN_TEST__.terminal;
    const before = new Set([...document.querySelectorAll(".wb-tabview")].map((e) => e.dataset.tabId));
    document.querySelector(".wb-menu .wb-menuitem").click();
    const poll = () => {
      const view = [...document.querySelectorAll(".wb-tabview")].find((e) => !before.has(e.dataset.tabId));
      const leaf = Number(view?.querySelector("[data-leaf-id]")?.dataset.leafId ?? 0);
      if (leaf && hook.text(leaf, 50)?.trim()) {
        const host = view.querySelector("[data-vorn-slot]");
        const gpu = hook.pool().some((p) => p.current === leaf && p.webgl);
        return done({ leaf, shown: !!host && getComputedStyle(host).visibility !== "hidden", gpu });
      }
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);`);
  assert.deepEqual({ shown: first.shown, gpu: first.gpu }, { shown: true, gpu: false });
  await s.waitFor(async () => (await term(s, "pool")).some((p) => p.current === first.leaf && p.webgl));
});

test("a shown pane whose GPU renderer is turned off keeps its overview ruler", async () => {
  const ruler = () =>
    s.execute(`const c = document.querySelector('[data-test-pane="1080"] .xterm-decoration-overview-ruler'); return c && [c.width, c.height];`);
  await pane([{ leafId: 1080, focused: true }]);
  await waitPrompt(s, 1080);
  await s.waitFor(async () => (await term(s, "pool")).some((p) => p.current === 1080 && p.webgl));
  // The ruler takes its size with the renderer's next refresh.
  await s.waitFor(async () => {
    const r = await ruler();
    return r && r[0] > 0 && r[1] > 0;
  });
  const drawn = await ruler();
  try {
    await term(s, "prefs", { terminalWebglEnabled: false });
    await s.waitFor(async () => !(await term(s, "pool")).some((p) => p.webgl));
    await termAsync(s, "flushed", 1080);
    assert.deepEqual(await ruler(), drawn);
  } finally {
    await term(s, "prefs", { terminalWebglEnabled: true });
  }
});

test("the overview ruler marks a failed command, and the mark moves up as output grows below it", async () => {
  await pane([{ leafId: 1090, blocks: true, focused: true }]);
  await waitPrompt(s, 1090);
  // The ruler's rows that hold the failure colour of a block mark.
  const failRows = () =>
    s.execute(`const c = document.querySelector('[data-test-pane="1090"] .xterm-decoration-overview-ruler');
      if (!c || !c.width || !c.height) return [];
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const rows = [];
      for (let y = 0; y < c.height; y++)
        for (let x = 0; x < c.width; x++) {
          const i = (y * c.width + x) * 4;
          if (Math.abs(d[i] - 229) < 8 && Math.abs(d[i + 1] - 112) < 8 && Math.abs(d[i + 2] - 107) < 8) { rows.push(y); break; }
        }
      return rows;`);
  await term(s, "submit", 1090, "sh -c 'exit 2'");
  const first = await s.waitFor(async () => {
    const rows = await failRows();
    return rows.length > 0 && rows;
  });
  // Output of a command still running: no new mark comes that would redraw the ruler anyway.
  await term(s, "submit", 1090, "seq 1 300; sleep 30");
  try {
    await waitText(s, 1090, /^300$/m);
    await s.waitFor(async () => {
      const rows = await failRows();
      return rows.length > 0 && rows[0] < first[0];
    });
  } finally {
    await term(s, "write", 1090, "\x03");
  }
});

test("search matches keep their text readable in the light and the dark theme", async () => {
  const id = 1095;
  await pane({ leafId: id, focused: true });
  await waitPrompt(s, id);
  await typeInto(s, id, "clear; echo 'needle hay needle hay needle'\n");
  await waitText(s, id, /^needle hay needle hay needle$/m);
  const luminance = ([r, g, b]) => {
    const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  for (const mode of ["light", "dark"]) {
    await s.execute(`document.documentElement.classList.remove("light", "dark"); document.documentElement.classList.add(arguments[0]);`, [mode]);
    await new Promise((r) => setTimeout(r, 300));
    await term(s, "find", id, "needle");
    await termAsync(s, "flushed", id);
    const row = (await term(s, "rows", id)).indexOf("needle hay needle hay needle");
    const shot = await s.pixels();
    const bg = async (col) => {
      const c = await cellBox(s, id, col, row);
      return shot.at(c.x + c.width / 2, c.y + 1);
    };
    const plain = await bg(7); // a cell of "hay"
    const fg = await term(s, "foreground", id);
    for (const col of [0, 11, 22]) {
      const mark = await bg(col);
      assert.notDeepEqual(mark, plain, `${mode}: the match at column ${col} is marked`);
      assert.ok(contrast(mark, fg) >= 4.5, `${mode}: text ${fg} on the match at column ${col} (${mark}) has contrast ${contrast(mark, fg).toFixed(2)}`);
    }
  }
});
