// The real program under WebKitWebDriver: it starts, shows its main page, answers a command from
// the page and draws something a screenshot can see; and the run ends with all it started.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { processesWithHome, startVorn } from "../lib/driver.mjs";

let vorn;
before(async () => {
  vorn = await startVorn();
});
after(async () => {
  await vorn?.stop();
});

test("the main page loads from the program with its title", async () => {
  const s = vorn.session;
  assert.equal(await s.waitFor(async () => (await s.title()) === "Vorn" && "Vorn"), "Vorn");
  assert.equal(await s.url(), "vorn://localhost/index.html");
});

test("the page invokes back-end commands and sees their failure texts", async () => {
  const s = vorn.session;
  const files = await s.invoke("get_launch_files");
  assert.deepEqual(files, { ok: true, body: "[]" });
  const bad = await s.invoke("wsl_home", {});
  assert.deepEqual(bad, {
    ok: false,
    body: "invalid args `distro` for command `wsl_home`: command wsl_home missing required key distro",
  });
  // The front end rendered its root and showed the window.
  await s.waitFor(() => s.execute("return document.querySelector('#root .vorn-frame') !== null;"));
});

test("a screenshot shows the window", async () => {
  const png = await vorn.session.screenshot();
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  assert.ok(png.length > 100);
  mkdirSync(new URL("../out/", import.meta.url), { recursive: true });
  writeFileSync(new URL("../out/main.png", import.meta.url), png);
});

test("the run ends with everything it started: no process is left with its home", async () => {
  const { home } = vorn;
  await vorn.stop({ keepHome: true });
  vorn = null;
  try {
    assert.deepEqual(processesWithHome(home).map((p) => p.what), []);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
