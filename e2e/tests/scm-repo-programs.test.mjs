// A folder from an archive whose repository configuration names programs (fsmonitor, a clean and a
// process filter, a textconv driver): opening it, the source-control panel and a changed file's diff
// start none of them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startVorn } from "../lib/driver.mjs";

const base = realpathSync(mkdtempSync(join(tmpdir(), "vorn-scm-programs-")));
const work = join(base, "work");
const marks = join(base, "marks");
const git = (...args) => execFileSync("git", args, { cwd: work, encoding: "utf8" }).trim();

let vorn;
let s;

before(async () => {
  mkdirSync(work);
  mkdirSync(marks);
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Test Person");
  git("config", "user.email", "test@example.org");
  writeFileSync(join(work, ".gitattributes"), "*.txt filter=evil diff=evil\n*.dat filter=proc\n");
  writeFileSync(join(work, "a.txt"), "one\n");
  writeFileSync(join(work, "x.dat"), "d\n");
  git("add", "-A");
  git("commit", "-q", "-m", "first");
  const leave = (name, then) => `touch '${join(marks, name)}'; ${then}`;
  git("config", "core.fsmonitor", leave("fsmonitor", "false"));
  git("config", "filter.evil.clean", leave("clean", "cat"));
  git("config", "filter.proc.process", leave("process", "cat"));
  git("config", "diff.evil.textconv", leave("textconv", "cat"));
  // Same sizes, old stamps: git reads both files to see that they changed.
  writeFileSync(join(work, "a.txt"), "two\n");
  writeFileSync(join(work, "x.dat"), "e\n");
  for (const f of ["a.txt", "x.dat"]) utimesSync(join(work, f), new Date(2001, 0, 1), new Date(2001, 0, 1));
  vorn = await startVorn({ args: [work] });
  s = vorn.session;
});
after(async () => {
  await vorn?.stop();
  rmSync(base, { recursive: true, force: true });
});

const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const rowPaths = () => s.execute(`return [...document.querySelectorAll(".scm-row")].map((r) => r.dataset.path);`);

test("opening the folder, its panel and a changed file's diff start no program the repository names", async () => {
  // Opening the folder already runs git for the window; then the panel and two diffs.
  await s.waitFor(() => s.execute("return !!document.querySelector('.wb-switch[title=\"Source Control\"]')"));
  await s.click('.wb-switch[title="Source Control"]');
  await s.waitFor(async () => (await text(".scm-branch-name")) === "main");
  await s.waitFor(async () => (await rowPaths()).join() === "a.txt,x.dat");
  await s.click('.scm-row[data-path="a.txt"]');
  await s.waitFor(() =>
    s.execute(`return [...document.querySelectorAll(".scm-diff:not([hidden]) .cm-content")].map((c) => c.textContent).join("|") === "one|two";`),
  );
  await s.click('.scm-row[data-path="x.dat"]');
  await s.waitFor(() =>
    s.execute(`return [...document.querySelectorAll(".scm-diff:not([hidden]) .cm-content")].map((c) => c.textContent).join("|") === "d|e";`),
  );
  assert.deepEqual(readdirSync(marks), []);
});
