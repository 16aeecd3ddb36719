// The page's web process killed, as the kernel ends a process when memory runs out: the program
// loads the page again and says so, the tabs a restart would restore come back, no shell of the
// dead page is left, and a terminal runs a command again within ten seconds.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { alive, descendants, startVorn } from "../lib/driver.mjs";
import { typeInto, waitHook, waitPrompt, waitText } from "../lib/terminal.mjs";

const out = new URL("../out/", import.meta.url);
let vorn;
let s;
before(async () => {
  vorn = await startVorn();
  s = vorn.session;
  await waitHook(s);
  mkdirSync(out, { recursive: true });
});
after(async () => {
  await vorn?.stop();
});

const count = (selector) => s.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const tabLabels = () => s.execute(`return [...document.querySelectorAll(".wb-titlebar .wb-tab .wb-tab-label")].map((e) => e.textContent);`);
const activeLeaf = () => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`);

// The processes below the program, with their short names.
function below(root) {
  return descendants(root)
    .filter(alive)
    .flatMap((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        return [{ pid, comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) }];
      } catch {
        return [];
      }
    });
}
const shells = (root) => below(root).filter((p) => ["bash", "zsh", "fish"].includes(p.comm));

test("a killed web process: the page comes back with its tabs and a notice, its shells are gone, a terminal runs again", async () => {
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === 1);
  const first = await s.waitFor(activeLeaf);
  await waitPrompt(s, first);
  await s.click(".wb-newtab");
  await s.click(".wb-menu .wb-menuitem:first-child");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === 2);
  const second = await s.waitFor(async () => ((await activeLeaf()) !== first ? activeLeaf() : 0));
  await waitPrompt(s, second);
  await typeInto(s, second, "echo before-$((6*7))\n");
  await waitText(s, second, "before-42");
  const labels = await tabLabels();

  // What a restart would restore: the tabs saved after three quiet seconds.
  const file = join(vorn.home, "data", "com.vorn.app", "vorn-spaces.json");
  await new Promise((r) => setTimeout(r, 3000));
  await s.waitFor(async () => existsSync(file) && JSON.parse(readFileSync(file, "utf8"))["state:default"]?.tabs?.length === 2, { timeout: 10000 });

  const program = vorn.pid();
  assert.ok(program, "the program runs");
  const old = shells(program);
  assert.ok(old.length >= 2, JSON.stringify(below(program)));
  const web = below(program).filter((p) => p.comm.startsWith("WebKitWebProces"));
  assert.ok(web.length > 0, JSON.stringify(below(program)));
  for (const p of web) process.kill(p.pid, "SIGKILL");
  const deadline = Date.now() + 10000;
  const left = () => Math.max(deadline - Date.now(), 1);
  // The test driver gives up its session with the page; another one takes the program over.
  s = await vorn.reattach();

  const notice = await s.waitFor(
    () => s.execute(`return document.querySelector('[data-toast-id="page-reloaded"]')?.textContent ?? null;`),
    { timeout: left() },
  );
  assert.equal(notice, "The window stopped responding and was reloaded");
  await s.waitFor(async () => (await count(".wb-titlebar .wb-tab")) === 2, { timeout: left() });
  assert.deepEqual(await tabLabels(), labels);
  const leaf = await s.waitFor(activeLeaf, { timeout: left() });
  await s.waitFor(async () => (await count(`[data-leaf-id="${leaf}"] .xterm-helper-textarea`)) === 1, { timeout: left() });
  await typeInto(s, leaf, "echo after-$((6*7))\n");
  await waitText(s, leaf, "after-42", { timeout: left() });
  writeFileSync(new URL("recovery.png", out), await s.screenshot());

  for (const p of old) assert.ok(!alive(p.pid), `the dead page's shell ${p.pid} is gone`);
  assert.equal(alive(program), true);
});
