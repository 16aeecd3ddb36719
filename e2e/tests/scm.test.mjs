// Source control in the real window on a temporary repository with a bare remote on disk: staging,
// discarding (it asks), committing, pushing, a diverged branch, pulling, switching branches, a
// rename, a history tab paged through 300 commits with a commit's file diff, and the AI commit
// message from the recording fake model server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeModel } from "../../tests/fake-model/server.mjs";
import { startVorn } from "../lib/driver.mjs";

const out = new URL("../out/", import.meta.url);
const base = realpathSync(mkdtempSync(join(tmpdir(), "vorn-scm-")));
const remote = join(base, "remote.git");
const work = join(base, "work");
const other = join(base, "other");

const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8", stdio: ["pipe", "pipe", "pipe"] }).trim();
const configure = (dir) => {
  git(dir, "config", "user.name", "Test Person");
  git(dir, "config", "user.email", "test@example.org");
  git(dir, "config", "commit.gpgsign", "false");
};
const commitFile = (dir, name, text, message) => {
  writeFileSync(join(dir, name), text);
  git(dir, "add", name);
  git(dir, "commit", "-q", "-m", message);
};

let fake;
let vorn;
let s;

before(async () => {
  git(base, "init", "-q", "--bare", "-b", "main", remote);
  git(base, "clone", "-q", remote, work);
  configure(work);
  git(work, "checkout", "-q", "-b", "main");
  commitFile(work, "a.txt", "one\n", "first");
  git(work, "push", "-q", "-u", "origin", "main");
  fake = await startFakeModel();
  vorn = await startVorn({ args: [work] });
  s = vorn.session;
  mkdirSync(out, { recursive: true });
  await s.waitFor(() => s.execute("return !!document.querySelector('.wb-switch[title=\"Source Control\"]')"));
  await s.click('.wb-switch[title="Source Control"]');
  await s.waitFor(async () => (await text(".scm-branch-name")) === "main");
});
after(async () => {
  await vorn?.stop();
  await fake?.close();
  rmSync(base, { recursive: true, force: true });
});

// ---- what the panel shows

const text = (selector) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
const rowSel = (path) => `.scm-row[data-path="${path}"]`;
const check = (path) => s.execute(`return document.querySelector(arguments[0])?.dataset.check ?? null;`, [rowSel(path)]);
const rowPaths = () => s.execute(`return [...document.querySelectorAll(".scm-row")].map((r) => r.dataset.path);`);
const shot = async (name) => {
  await s.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  writeFileSync(new URL(name, out), await s.screenshot());
};
// A real click on the first element under the selector whose text is the given one.
async function clickText(selector, label) {
  const at = await s.waitFor(() =>
    s.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
       const r = el?.getBoundingClientRect();
       return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`,
      [selector, label],
    ),
  );
  await s.clickAt(at);
}
// The panel refreshes by its own button, as a person does after working in a terminal.
async function refreshPanel() {
  await s.click('.scm-icon[aria-label="Refresh source control"]');
}
const staged = () => git(work, "diff", "--cached", "--name-only").split("\n").filter(Boolean);

test("stage, unstage and discard, which asks first", async () => {
  writeFileSync(join(work, "a.txt"), "one\ntwo\n");
  writeFileSync(join(work, "new.txt"), "fresh\n");
  await refreshPanel();
  await s.waitFor(async () => (await rowPaths()).join() === "a.txt,new.txt");
  assert.equal(await text(`${rowSel("new.txt")} .scm-letter`), "U");
  // The explorer colours the same files from the panel's status.
  await s.click('.wb-switch[title="Files"]');
  const letter = (name) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [`.ex-row[data-path="${join(work, name)}"] .ex-letter`]);
  await s.waitFor(async () => (await letter("new.txt")) === "U" && (await letter("a.txt")) === "M");
  await s.click('.wb-switch[title="Source Control"]');
  await s.waitFor(async () => (await rowPaths()).join() === "a.txt,new.txt");

  await s.click(`${rowSel("a.txt")} .scm-check`);
  await s.waitFor(async () => (await check("a.txt")) === "checked" && staged().includes("a.txt"));
  assert.equal(await text(".scm-summary span"), "1 file staged");
  await shot("scm-panel.png");
  await s.click(`${rowSel("a.txt")} .scm-check`);
  await s.waitFor(async () => (await check("a.txt")) === "unchecked" && staged().length === 0);

  await s.click(`${rowSel("new.txt")} .scm-discard`);
  await s.waitFor(async () => (await text(".wb-dialog p")) === 'Discard changes in "new.txt"? This cannot be undone.');
  assert.equal(await text(".wb-dialog h2"), "Discard changes?");
  await clickText(".wb-dialog button", "Cancel");
  await s.waitFor(async () => (await text(".wb-dialog")) === null);
  assert.ok(existsSync(join(work, "new.txt")), "a cancelled discard keeps the file");
  await s.click(`${rowSel("new.txt")} .scm-discard`);
  await clickText(".wb-dialog button", "Discard");
  await s.waitFor(async () => !existsSync(join(work, "new.txt")) && !(await rowPaths()).includes("new.txt"));
});

test("commit, then push: the remote's head is the local one", async () => {
  await s.click(`${rowSel("a.txt")} .scm-check`);
  await s.waitFor(async () => (await check("a.txt")) === "checked");
  await s.type(".scm-message", "add a second line");
  await s.click(".scm-buttons .scm-primary");
  await s.waitFor(async () => (await text(".scm-notice"))?.startsWith("Committed "));
  const head = git(work, "rev-parse", "HEAD");
  assert.equal(await text(".scm-notice"), `Committed ${head.slice(0, 7)} add a second line`);
  assert.equal(git(work, "log", "-1", "--format=%s"), "add a second line");
  await s.waitFor(async () => (await text(".scm-clean")) !== null);

  await clickText(".scm-buttons .scm-button", "Push");
  await s.waitFor(async () => (await text(".scm-notice")) === "Pushed to origin/main");
  assert.equal(git(remote, "rev-parse", "main"), head);
});

test("after a failed push the panel shows the next commit's line, and pushes once the remote takes it", async () => {
  // The remote turns every push down.
  const hook = join(remote, "hooks", "pre-receive");
  writeFileSync(hook, "#!/bin/sh\necho refused by the test >&2\nexit 1\n", { mode: 0o755 });
  // A.txt changed, staged and committed through the panel.
  const commitA = async (content, message) => {
    writeFileSync(join(work, "a.txt"), content);
    await refreshPanel();
    await s.waitFor(async () => (await rowPaths()).join() === "a.txt");
    await s.click(`${rowSel("a.txt")} .scm-check`);
    await s.waitFor(async () => (await check("a.txt")) === "checked");
    await s.type(".scm-message", message);
    await s.click(".scm-buttons .scm-primary");
    await s.waitFor(async () => git(work, "log", "-1", "--format=%s") === message);
    await s.waitFor(async () => (await text(".scm-notice"))?.startsWith("Committed "));
  };
  await commitA("one\ntwo\nthree\n", "a third line");
  await clickText(".scm-buttons .scm-button", "Push");
  await s.waitFor(async () => (await text(".scm-notice"))?.includes("refused by the test"));
  assert.equal(await s.execute(`return document.querySelector(".scm-notice").classList.contains("scm-notice-error");`), true);

  await commitA("one\ntwo\nthree\nfour\n", "a fourth line");
  await s.waitFor(async () => (await text(".scm-notice")) === `Committed ${git(work, "rev-parse", "HEAD").slice(0, 7)} a fourth line`);

  rmSync(hook);
  await clickText(".scm-buttons .scm-button", "Push");
  await s.waitFor(async () => (await text(".scm-notice")) === "Pushed to origin/main");
  assert.equal(git(remote, "rev-parse", "main"), git(work, "rev-parse", "HEAD"));
});

test("a diverged branch shows its banner; once only behind, pull brings it level", async () => {
  git(base, "clone", "-q", remote, other);
  configure(other);
  commitFile(other, "b.txt", "from elsewhere\n", "remote change");
  git(other, "push", "-q", "origin", "main");
  commitFile(work, "c.txt", "local\n", "local change");
  await s.click('.scm-icon[aria-label="Fetch from remote"]');
  await s.waitFor(async () => (await text(".scm-diverged")) === "Diverged from upstream — resolve in terminal");
  assert.equal(await s.execute(`return document.querySelector('.scm-icon[aria-label="Pull"]').disabled;`), true);
  assert.equal(await s.execute(`return document.querySelector('.scm-icon[aria-label="Pull"]').title;`), "Branch diverged — resolve in terminal");
  await shot("scm-diverged.png");

  git(work, "reset", "-q", "--hard", "HEAD~1");
  await refreshPanel();
  await s.waitFor(() => s.execute(`return document.querySelector('.scm-icon[aria-label="Pull"]')?.title === "Pull 1 commits (fast-forward)";`));
  await s.click('.scm-icon[aria-label="Pull"]');
  await s.waitFor(async () => git(work, "rev-parse", "HEAD") === git(remote, "rev-parse", "main"));
  assert.ok(existsSync(join(work, "b.txt")));
});

test("the branch menu switches branches", async () => {
  git(work, "branch", "feature");
  await s.click(".scm-branch");
  await clickText(".wb-menu [role=menuitem] .wb-menuitem-label", "feature");
  await s.waitFor(async () => (await text(".scm-branch-name")) === "feature");
  assert.equal(git(work, "rev-parse", "--abbrev-ref", "HEAD"), "feature");
});

test("a rename shows as a rename", async () => {
  git(work, "mv", "b.txt", "renamed.txt");
  await refreshPanel();
  await s.waitFor(async () => (await rowPaths()).includes("renamed.txt"));
  assert.equal(await text(`${rowSel("renamed.txt")} .scm-folder`), "b.txt → renamed.txt");
  assert.equal(await text(`${rowSel("renamed.txt")} .scm-letter`), "R");
});

test("unstaging a staged rename takes both of its paths out of the index", async () => {
  await s.waitFor(async () => (await check("renamed.txt")) === "checked");
  await s.click(`${rowSel("renamed.txt")} .scm-check`);
  // Nothing is left staged: the deletion of the old name goes with the new name.
  await s.waitFor(async () => git(work, "diff", "--cached", "--name-status") === "" && git(work, "status", "--porcelain") === "D b.txt\n?? renamed.txt");
  await s.waitFor(async () => (await rowPaths()).join() === "b.txt,renamed.txt");
  assert.equal(await text(`${rowSel("b.txt")} .scm-letter`), "D");
  assert.equal(await text(`${rowSel("renamed.txt")} .scm-letter`), "U");
  // Staged again for the commit below.
  git(work, "add", "b.txt", "renamed.txt");
  await refreshPanel();
  await s.waitFor(async () => (await rowPaths()).join() === "renamed.txt" && (await check("renamed.txt")) === "checked");
});

test("discarding a rename in the working tree brings the old file back", async () => {
  writeFileSync(join(work, "moved-from.txt"), "a file that moves\nwith two lines\n");
  git(work, "add", "moved-from.txt");
  // Only this file: the staged rename above waits for the commit below.
  git(work, "commit", "-q", "-m", "a file to move", "--", "moved-from.txt");
  renameSync(join(work, "moved-from.txt"), join(work, "moved-to.txt"));
  git(work, "add", "-N", "moved-to.txt");
  await refreshPanel();
  await s.waitFor(async () => (await rowPaths()).includes("moved-to.txt"));
  assert.equal(await text(`${rowSel("moved-to.txt")} .scm-folder`), "moved-from.txt → moved-to.txt");
  await s.click(`${rowSel("moved-to.txt")} .scm-discard`);
  await clickText(".wb-dialog button", "Discard");
  await s.waitFor(async () => existsSync(join(work, "moved-from.txt")) && !existsSync(join(work, "moved-to.txt")));
  assert.equal(readFileSync(join(work, "moved-from.txt"), "utf8"), "a file that moves\nwith two lines\n");
  await s.waitFor(async () => (await rowPaths()).join() === "renamed.txt");
  assert.equal(git(work, "status", "--porcelain"), "R  b.txt -> renamed.txt");
});

test("the AI commit message comes from the configured model", async () => {
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    assert.equal(await s.writePref(k, v), true);
  // The first answer is no subject line at all: the panel asks once more to repair it.
  fake.queue({ text: ["Here is a message:"] }, { text: ["refactor: rename b to renamed"] });
  await s.waitFor(async () => (await s.execute(`return document.querySelector(".scm-generate").title;`)) === "Generate commit message (Ctrl+G)");
  await s.click(".scm-generate");
  await s.waitFor(() => s.execute(`return document.querySelector(".scm-message").value === "refactor: rename b to renamed";`));
  const [first, repair] = fake.chatRequests().slice(-2).map((r) => r.json);
  const said = (req, role) => req.messages.filter((m) => m.role === role).map((m) => (typeof m.content === "string" ? m.content : m.content.map((p) => p.text).join(""))).join("\n");
  assert.match(said(first, "system"), /^You write concise Conventional Commit subject lines in English\./);
  assert.match(said(first, "user"), /\nStaged files:\n- R b\.txt -> renamed\.txt\n\nStaged diff:\n/);
  assert.equal(first.temperature, 0.2);
  assert.match(said(repair, "user"), /^Repair this invalid Conventional Commit subject line\.\nInvalid line: Here is a message:\n/);
  await s.click(".scm-buttons .scm-primary");
  await s.waitFor(async () => git(work, "log", "-1", "--format=%s") === "refactor: rename b to renamed");
});

test("a history tab pages through 300 commits and opens a commit's file diff", async () => {
  // 300 more commits at once, each changing one line of log.txt, and a merge.
  const head = git(work, "rev-parse", "HEAD");
  let stream = "";
  for (let i = 1; i <= 300; i++) {
    const body = `line ${i}\n`;
    const msg = `step ${i}`;
    stream += `commit refs/heads/feature\nmark :${i}\ncommitter Test Person <test@example.org> ${1700000000 + i} +0000\ndata ${msg.length}\n${msg}\n`;
    stream += i === 1 ? `from ${head}\n` : "";
    stream += `M 100644 inline log.txt\ndata ${body.length}\n${body}\n`;
  }
  // A side commit from step 298, merged back on top: the graph opens a second lane and joins it.
  const side = "side work";
  const merge = "merge side work";
  stream += `commit refs/heads/side\nmark :1000\ncommitter Test Person <test@example.org> 1700000305 +0000\ndata ${side.length}\n${side}\nfrom :298\nM 100644 inline side.txt\ndata 5\nside\n\n`;
  stream += `commit refs/heads/feature\ncommitter Test Person <test@example.org> 1700000400 +0000\ndata ${merge.length}\n${merge}\nfrom :300\nmerge :1000\n\n`;
  execFileSync("git", ["fast-import", "--quiet", "--force"], { cwd: work, input: stream });
  git(work, "reset", "-q", "--hard", "feature");
  await s.click('.scm-icon[aria-label="Commit Graph"]');
  await s.waitFor(async () => (await text(".scm-hist-row .scm-hist-subject")) === "merge side work");
  // The merge's row branches into a second lane; the side commit sits on it.
  const lanes = () =>
    s.execute(`return [...document.querySelectorAll(".scm-hist-row")].slice(0, 5).map((r) => r.querySelector(".scm-graph circle").getAttribute("cx"));`);
  assert.deepEqual(await lanes(), ["8", "22", "8", "8", "8"]);
  await shot("scm-history.png");
  // Scroll to the end until the history's first commit shows and nothing more loads.
  await s.waitFor(
    async () => {
      await s.execute(`const l = document.querySelector(".scm-hist-list"); l.scrollTop = l.scrollHeight;`);
      return (await text(".scm-hist-foot")) === "End of history" && (await s.execute(`return [...document.querySelectorAll(".scm-hist-subject")].some((e) => e.textContent === "first");`));
    },
    { timeout: 60000 },
  );
  const total = Number(git(work, "rev-list", "--count", "HEAD"));
  const height = await s.execute(`return document.querySelector(".scm-hist-list > div").offsetHeight;`);
  assert.equal(height, total * 32, "every commit has its row");

  await s.execute(`document.querySelector(".scm-hist-list").scrollTop = 0;`);
  await s.waitFor(async () => (await text(".scm-hist-row .scm-hist-subject")) === "merge side work");
  await clickText(".scm-hist-row .scm-hist-subject", "step 290");
  await s.waitFor(async () => (await text(".scm-pop-file .scm-name")) === "log.txt");
  assert.equal(await text(".scm-pop-subject"), "step 290");
  await s.click(".scm-pop-file");
  await s.waitFor(() => s.execute(`return [...document.querySelectorAll(".scm-diff:not([hidden]) .cm-content")].map((c) => c.textContent).join("|") === "line 289|line 290";`));
  assert.match(await text(".scm-diff:not([hidden]) .scm-chip"), /^[0-9a-f]{7}/);
  await shot("scm-diff.png");
});

test("a working diff tab follows its file: a change on disk, then staging", async () => {
  const diffText = () => s.execute(`return [...document.querySelectorAll(".scm-diff:not([hidden]) .cm-content")].map((c) => c.textContent).join("|");`);
  const changes = () => s.execute(`return document.querySelectorAll(".scm-diff:not([hidden]) .cm-changedLine, .scm-diff:not([hidden]) .cm-deletedChunk").length;`);
  writeFileSync(join(work, "log.txt"), "line 300\nedited\n");
  await refreshPanel();
  await s.waitFor(async () => (await rowPaths()).includes("log.txt"));
  await s.click(`${rowSel("log.txt")} .scm-name`);
  await s.waitFor(async () => (await diffText()).includes("edited"));
  assert.equal(await text(".scm-diff:not([hidden]) .scm-chip"), "-");
  // Another program writes the file: the open diff shows the new text.
  writeFileSync(join(work, "log.txt"), "line 300\nedited\nand again\n");
  await s.waitFor(async () => (await diffText()).includes("and again"));
  // Staged: the tab of the unstaged change has nothing left to show.
  await s.click(`${rowSel("log.txt")} .scm-check`);
  await s.waitFor(async () => staged().includes("log.txt"));
  await s.waitFor(async () => (await changes()) === 0);
  await shot("scm-diff-follows.png");
});

test("Git Graph opens the history of the active tab's repository", async () => {
  // A repository of its own inside the launch folder, which that one leaves out.
  const inner = join(work, "inner");
  mkdirSync(inner);
  git(inner, "init", "-q", "-b", "main");
  configure(inner);
  commitFile(inner, "x.txt", "x\n", "inner commit");
  writeFileSync(join(work, ".git", "info", "exclude"), "inner/\n");
  await s.click('.wb-switch[title="Files"]');
  await s.click(`.ex-row[data-path="${inner}"]`);
  await s.click(`.ex-row[data-path="${join(inner, "x.txt")}"]`);
  await s.waitFor(async () => (await text(".wb-tab-active .wb-tab-label")) === "x.txt");
  await s.click(".wb-newtab");
  await clickText(".wb-menu [role=menuitem] .wb-menuitem-label", "Git Graph");
  await s.waitFor(async () => (await text(".scm-history:not([hidden]) .scm-hist-row .scm-hist-subject")) === "inner commit");
});
