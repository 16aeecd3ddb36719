// Language servers in the real window with a real clangd on a small C++ project: diagnostics,
// completion, hover, go to definition across files, and rename across files on disk once the
// person agreed to the list of them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, startVorn } from "../lib/driver.mjs";
import { tabIdOf, tabView } from "../lib/tabs.mjs";

const dir = mkdtempSync(join(tmpdir(), "vorn-lsp-"));
const out = new URL("../out/", import.meta.url);
const file = (name) => join(dir, name);
const F2 = "\uE032";
const F12 = "\uE03C";

const files = {
  "shape.hpp": "#pragma once\nstruct Shape {\n  int width;\n  int height;\n  int area() const;\n};\nint count_shapes(int n);\n",
  "shape.cpp": '#include "shape.hpp"\n\nint Shape::area() const { return width * height; }\n\nint count_shapes(int n) { return n; }\n',
  "main.cpp": '#include "shape.hpp"\n\nint main() {\n  Shape s{2, 3};\n  int total = count_shapes(1);\n  const char* label = total;\n  return s.area();\n}\n',
};

let vorn;
let s;
let mainId;
before(async () => {
  for (const [name, text] of Object.entries(files)) writeFileSync(file(name), text);
  const unit = (f) => ({ directory: dir, file: f, arguments: ["clang++", "-std=c++17", "-c", f] });
  writeFileSync(file("compile_commands.json"), JSON.stringify([unit("main.cpp"), unit("shape.cpp")]));
  mkdirSync(out, { recursive: true });
  vorn = await startVorn({ args: [file("main.cpp")] });
  s = vorn.session;
  mainId = await s.waitFor(() => tabId("main.cpp"), { timeout: 30000 });
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0] + " .cm-content");`, [view(mainId)]));
});
after(async () => {
  await vorn?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const tabId = (label) => tabIdOf(s, label);
const view = tabView;
const text = (sel) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [sel]);
const chipTitle = () => s.execute(`return document.querySelector(".lsp-chip-main")?.title ?? null;`);

// The middle of the nth occurrence of a word on the screen of an editor.
async function wordAt(id, word, nth = 0) {
  const p = await s.execute(
    `const lines = [...document.querySelectorAll(arguments[0] + " .cm-line")];
     let n = arguments[2];
     for (const line of lines) {
       const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
       let at = 0, text = line.textContent, i = -1;
       while ((i = text.indexOf(arguments[1], i + 1)) >= 0) {
         if (n-- > 0) continue;
         let node, off = 0;
         while ((node = walker.nextNode())) {
           if (off + node.length > i + 1) break;
           off += node.length;
         }
         const r = document.createRange();
         r.setStart(node, i - off + 1);
         r.setEnd(node, i - off + 2);
         const b = r.getBoundingClientRect();
         return { x: b.left + 1, y: b.top + b.height / 2 };
       }
     }
     return null;`,
    [view(id), word, nth],
  );
  assert.ok(p, `${word} on screen`);
  return { x: Math.round(p.x), y: Math.round(p.y) };
}
const pointer = (moves) => s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: moves }]);
const moveTo = (p) => pointer([{ type: "pointerMove", origin: "viewport", x: p.x, y: p.y }]);
const clickAt = (p) =>
  pointer([
    { type: "pointerMove", origin: "viewport", x: p.x, y: p.y },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);

test("enabling clangd from the chip shows the type error in the file", async () => {
  await s.waitFor(() => text(".lsp-chip-main").then((t) => t === "Enable C/C++ LSP"), { timeout: 30000 });
  assert.equal(await chipTitle(), "Start clangd for this workspace");
  await s.click(".lsp-chip-main");
  // Asked first, for this folder: clangd reads the project's own files.
  await s.waitFor(async () => (await text(".wb-dialog h2")) === `Start clangd in ${dir}?`);
  assert.equal(await text(".wb-dialog p"), "It may run programs from this folder.");
  await s.click(".wb-dialog .wb-btn-danger");
  await s.waitFor(async () => (await chipTitle()) === "Language server active", { timeout: 30000 });
  await s.waitFor(() => text(`${view(mainId)} .cm-lintRange-error`), { timeout: 30000 });
  assert.equal(await text(`${view(mainId)} .cm-lintRange-error`), "label");
  assert.equal(await text(".ed-diag-errors"), "✕ 1");
  // The message is what the pointer shows over the marked range.
  await moveTo(await wordAt(mainId, "label"));
  await s.waitFor(() => text(".cm-tooltip-lint"));
  assert.match(await text(".cm-tooltip-lint"), /cannot initialize a variable of type 'const char \*' with an lvalue of type 'int'/i);
});

test("hover over a call shows the function's signature", async () => {
  await moveTo({ x: 5, y: 5 });
  await moveTo(await wordAt(mainId, "count_shapes"));
  await s.waitFor(() => text(".lsp-hover"), { timeout: 15000 });
  const shown = await text(".lsp-hover");
  assert.match(shown, /int count_shapes\(int n\)/);
  // Every text of the hover is readable on what it is drawn on (the editor's colours, whatever the window's theme).
  const weakest = await s.execute(
    `const rgb = (c) => (c.match(/[\\d.]+/g) ?? []).map(Number);
     const lum = ([r, g, b]) => [r, g, b].map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
     const under = (el) => { for (; el; el = el.parentElement) { const c = rgb(getComputedStyle(el).backgroundColor); if (c.length === 3 || c[3] > 0) return c; } return [255, 255, 255]; };
     let worst = null;
     for (const el of document.querySelectorAll(".lsp-hover *")) {
       if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
       const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(under(el))];
       const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
       if (!worst || ratio < worst.ratio) worst = { ratio, text: el.textContent.slice(0, 40) };
     }
     return worst;`,
  );
  assert.ok(weakest && weakest.ratio >= 3, `hover text "${weakest?.text}" has contrast ${weakest?.ratio?.toFixed(2)}`);
  writeFileSync(new URL("lsp.png", out), await s.screenshot());
  await moveTo({ x: 5, y: 5 });
});

test("rename across files changes the other files on disk and this one once saved", async () => {
  // The background index knows the other files once it has written them.
  const index = join(dir, ".cache/clangd/index");
  await s.waitFor(async () => existsSync(index) && readdirSync(index).some((f) => f.startsWith("shape.cpp")), { timeout: 60000 });
  await clickAt(await wordAt(mainId, "count_shapes"));
  await s.chord(F2);
  await s.waitFor(() => s.execute(`return document.activeElement?.classList.contains("lsp-rename-input") ? document.activeElement.value : null;`).then((v) => v === "count_shapes"));
  await s.type(".lsp-rename-input", "tally" + Key.Enter);
  // The files that are not open are listed before anything is written.
  await s.waitFor(() => s.execute(`return document.querySelector(".wb-dialog h2")?.textContent === "Rename in files that are not open";`), { timeout: 15000 });
  const listed = await s.execute(`return [...document.querySelectorAll(".wb-dialog-items li")].map((l) => l.textContent).sort();`);
  assert.deepEqual(listed, [file("shape.cpp"), file("shape.hpp")]);
  assert.equal(readFileSync(file("shape.hpp"), "utf8"), files["shape.hpp"]);
  await s.click(".wb-dialog .wb-btn-danger");
  await s.waitFor(async () => readFileSync(file("shape.hpp"), "utf8").includes("tally"), { timeout: 15000 });
  assert.equal(readFileSync(file("shape.hpp"), "utf8"), files["shape.hpp"].replace("count_shapes", "tally"));
  assert.equal(readFileSync(file("shape.cpp"), "utf8"), files["shape.cpp"].replace("count_shapes", "tally"));
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(".wb-toast")].map((t) => t.textContent).join("|");`).then((t) => t.includes("Renamed to tally in 3 files")));
  await s.chord(Key.Ctrl, "s");
  await s.waitFor(async () => readFileSync(file("main.cpp"), "utf8").includes("tally"));
  assert.equal(readFileSync(file("main.cpp"), "utf8"), files["main.cpp"].replace("count_shapes", "tally"));
});

test("go to definition opens the other file at the definition", async () => {
  await clickAt(await wordAt(mainId, "area"));
  await s.chord(F12);
  const other = await s.waitFor(() => tabId("shape.cpp"), { timeout: 15000 });
  await s.waitFor(() => s.execute(`return !document.querySelector(arguments[0])?.hidden;`, [view(other)]));
  await s.waitFor(() => text(`${view(other)} .cm-activeLine`).then((t) => t?.includes("int Shape::area() const")));
  await s.click(`[data-strip-tab="${mainId}"]`);
});

test("completion after a member access offers the members, and Tab takes one; a call shows its signature", async () => {
  await s.waitFor(() => s.execute(`return !document.querySelector(arguments[0])?.hidden;`, [view(mainId)]));
  await clickAt(await wordAt(mainId, "{2, 3};"));
  await s.chord("\uE010"); // End
  await s.type(`${view(mainId)} .cm-content`, Key.Enter + "s.");
  await s.waitFor(() => text(".cm-tooltip-autocomplete"), { timeout: 15000 });
  const labels = await s.execute(`return [...document.querySelectorAll(".cm-tooltip-autocomplete li .cm-completionLabel")].map((e) => e.textContent);`);
  for (const m of ["area", "width", "height"]) assert.ok(labels.some((l) => l.startsWith(m)), `${m} in ${labels}`);
  await s.type(`${view(mainId)} .cm-content`, "wi");
  const onlyWidth = () => s.execute(`return [...document.querySelectorAll(".cm-tooltip-autocomplete li .cm-completionLabel")].map((e) => e.textContent).join(",");`).then((t) => t === "width");
  await s.waitFor(onlyWidth);
  // The list takes no Tab for a moment after it changes, and the server's answer for the typed
  // letters may still change it: Tab goes once that answer is in.
  await new Promise((r) => setTimeout(r, 300));
  await s.waitFor(onlyWidth);
  await s.chord("\uE004"); // Tab takes the item
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(arguments[0] + " .cm-line")].some((l) => l.textContent === "  s.width");`, [view(mainId)]));
  await s.type(`${view(mainId)} .cm-content`, ";" + Key.Enter + "tally(");
  await s.waitFor(() => text(".lsp-signature"), { timeout: 15000 });
  assert.match(await text(".lsp-signature"), /tally\(int n\)/);
});
