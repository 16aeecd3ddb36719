// What reaches the X screen, read from a capture of the program's window outside the page: the last
// output of a command in a plain and in a command-block terminal, text typed into an editor, and the
// last words of a streamed assistant answer. Each shows a run of a colour no other part of the window
// uses, so a pixel check finds it.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { openAssistantPanel, useFakeModel } from "../lib/assistant.mjs";
import { Key, startVorn } from "../lib/driver.mjs";
import { hasRun, waitOnScreen } from "../lib/screen.mjs";
import { chooseTab, tabView } from "../lib/tabs.mjs";
import { afterNextPrompt, openBlockTab, term, typeInto, waitHook, waitPrompt, waitText } from "../lib/terminal.mjs";

// The colour of the runs, as a 24-bit background (terminals) or text colour (editor, chat).
const MARK = [255, 0, 170];
const markCells = (n) => `printf '\\033[48;2;${MARK.join(";")}m%${n}s\\033[0m\\n' ''`;
const BLOCKS = "\u2588".repeat(12);

let vorn;
let s;
let fake;
const dir = mkdtempSync(join(tmpdir(), "vorn-e2e-screen-"));
const note = join(dir, "note.txt");

before(async () => {
  writeFileSync(note, "first line\n");
  fake = await startFakeModel();
  vorn = await startVorn({ args: [dir, note] });
  s = vorn.session;
  await waitHook(s);
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  rmSync(dir, { recursive: true, force: true });
});

const rect = (selector) => s.waitFor(() => s.rect(selector));
const activeLeaf = () => s.waitFor(() => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`));
const markOn = (box, length) => (img) => hasRun(img, box, MARK, length);

test("the last output of a plain terminal command is on the screen, burst after burst", async () => {
  await chooseTab(s, basename(dir));
  const leaf = await activeLeaf();
  await waitPrompt(s, leaf);
  const pane = await rect(`[data-leaf-id="${leaf}"] .xterm-screen`);
  // Each command's output and the prompt after it come as the last update of their burst.
  for (const cells of [6, 9, 12]) {
    await afterNextPrompt(s, leaf, () => typeInto(s, leaf, `clear; ${markCells(cells)}\n`));
    const cell = await term(s, "cell", leaf);
    await waitOnScreen(markOn(pane, Math.floor(cell.width * (cells - 0.5))), { what: `a run of ${cells} marked cells` });
  }
});

// Where a GPU composites, the program's process needs GL for it.
let renderNode = false;
try {
  renderNode = readdirSync("/dev/dri").some((f) => f.startsWith("renderD"));
} catch {
  // no DRM at all
}

test("the program's own process loads no GL driver, while its panes draw with WebGL and its shells inherit no GL switch", { skip: renderNode && "a GPU composites here" }, async () => {
  await chooseTab(s, basename(dir));
  const leaf = await activeLeaf();
  await waitPrompt(s, leaf);
  await s.waitFor(async () => (await term(s, "pool")).some((slot) => slot.current === leaf && slot.webgl));
  const maps = readFileSync(`/proc/${vorn.pid()}/maps`, "utf8").split("\n");
  const gl = maps.map((l) => l.split(/\s+/)[5] ?? "").filter((f) => /_dri\.so|libLLVM|libEGL_mesa|libGLX_mesa/.test(f));
  assert.deepEqual([...new Set(gl)], []);
  await afterNextPrompt(s, leaf, () => typeInto(s, leaf, 'echo "gl switch:[${GDK_GL-none}]"\n'));
  await waitText(s, leaf, "gl switch:[none]");
});

test("what the terminal takes off its rows leaves the screen too", async () => {
  await chooseTab(s, basename(dir));
  const leaf = await activeLeaf();
  await waitPrompt(s, leaf);
  const pane = await rect(`[data-leaf-id="${leaf}"] .xterm-screen`);
  const cell = await term(s, "cell", leaf);
  const cells = (n) => Math.floor(cell.width * (n - 0.5));
  // Each step: the command, the run then on the screen (0: none) and a longer run that must be gone.
  const steps = [
    [`clear; ${markCells(12)}`, 12, 13],
    [`clear; ${markCells(4)}`, 4, 5],
    [`clear; printf '\\n%.0s' 1 2 3 4 5 6; ${markCells(8)}`, 8, 9],
    ["clear", 0, 1],
  ];
  for (const [command, shown, gone] of steps) {
    await afterNextPrompt(s, leaf, () => typeInto(s, leaf, `${command}\n`));
    await waitOnScreen((img) => (shown === 0 || markOn(pane, cells(shown))(img)) && !markOn(pane, cells(gone))(img), {
      what: `after ${command.slice(0, 20)}, a run of ${shown} marked cells and none of ${gone}`,
    });
  }
});

test("the last output of a flood is on the screen once the flood has been taken in", async () => {
  await chooseTab(s, basename(dir));
  const leaf = await activeLeaf();
  await waitPrompt(s, leaf);
  const pane = await rect(`[data-leaf-id="${leaf}"] .xterm-screen`);
  // Far more than the renderer parses in a frame, so it draws only some of the frames meanwhile.
  await afterNextPrompt(s, leaf, () => typeInto(s, leaf, `clear; yes 'a line of a flood of output' | head -n 60000; ${markCells(7)}\n`));
  const cell = await term(s, "cell", leaf);
  await waitOnScreen(markOn(pane, Math.floor(cell.width * 6.5)), { what: "the marked cells after the flood" });
});

test("a command run from the input bar shows its output on the screen", async () => {
  const leaf = await openBlockTab(s, "bash");
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.mode === "prompt");
  const bar = `${tabView(await s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden])")?.dataset.tabId ?? 0);`))} .ib-bar .cm-content`;
  await s.type(bar, `${markCells(10)}${Key.Enter}`);
  await s.waitFor(async () => (await term(s, "blocks", leaf))?.blocks?.length >= 1 && (await term(s, "blocks", leaf)).mode === "prompt");
  const pane = await rect(`[data-leaf-id="${leaf}"]`);
  const cell = await term(s, "cell", leaf);
  await waitOnScreen(markOn(pane, Math.floor(cell.width * 9.5)), { what: "the block's marked output" });
});

// Where the person sees `text` in an element matching `scope`: the box of just that text, where it is
// the topmost thing drawn, and its ink (the text colour).
const inkBox = (scope, text) =>
  s.waitFor(() =>
    s.execute(
      `const [scope, text] = arguments;
       const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const at = n.data.indexOf(text);
         if (at < 0 || !n.parentElement.closest(scope)) continue;
         const r = document.createRange();
         r.setStart(n, at);
         r.setEnd(n, at + text.length);
         const b = r.getBoundingClientRect();
         if (!document.elementFromPoint(b.left + b.width - 4, b.top + b.height / 2)?.contains(n.parentElement)) continue;
         const ink = getComputedStyle(n.parentElement).color.match(/\\d+/g).map(Number).slice(0, 3);
         return { x: b.left, y: b.top, width: b.width, height: b.height, ink };
       }
       return null;`,
      [scope, text],
    ),
  );
// The blocks as drawn: one run of their ink, across the seams between the glyphs.
const blocksOn = (box) => (img) => hasRun(img, box, box.ink, Math.floor(box.width * 0.8), { tolerance: 24, gap: 2 });

test("text typed into an editor is on the screen", async () => {
  const id = await chooseTab(s, "note.txt");
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0]);`, [`${tabView(id)} .cm-content`]));
  await s.click(`${tabView(id)} .cm-line`);
  await s.type(`${tabView(id)} .cm-content`, BLOCKS);
  await waitOnScreen(blocksOn(await inkBox(`${tabView(id)} .cm-line`, BLOCKS)), { what: "the typed blocks" });
});

test("the last words of a streamed assistant answer are on the screen", async () => {
  await useFakeModel(s, fake);
  await openAssistantPanel(s);
  fake.queue({ text: ["The answer ", "streams in ", "and ends ", `with ${BLOCKS}`], delayMs: 60 });
  await s.type(".ai-input", "answer with blocks");
  await s.type(".ai-input", Key.Enter);
  await waitOnScreen(blocksOn(await inkBox(".ai-msg-assistant", BLOCKS)), { what: "the answer's last words" });
});
