// The assistant's tools in the real window against the real back end on a temporary folder: the
// file tools and their guards, concurrent edits of one file, searches that must not leak denied
// files through links, the shell session and background jobs, and the plan queue.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startVorn } from "../lib/driver.mjs";

let vorn;
let s;
let dir;
before(async () => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), "vorn-tools-")));
  vorn = await startVorn();
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.assistant?.runTool;"));
});
after(async () => {
  await vorn?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const tool = (name, input, o = {}) =>
  s.executeAsync(
    `const [name, input, o, done] = arguments;
     window.__VORN_TEST__.assistant.runTool(name, input, o).then(done, (e) => done({ thrown: String(e) }));`,
    [name, input, { cwd: dir, ...o }],
  );
const tools = (list) =>
  s.executeAsync(
    `const [list, done] = arguments;
     window.__VORN_TEST__.assistant.runTools(list).then(done, (e) => done({ thrown: String(e) }));`,
    [list.map((c) => ({ cwd: dir, ...c }))],
  );
const hook = (op, ...args) =>
  s.executeAsync(`const [op, args, done] = arguments; Promise.resolve(window.__VORN_TEST__.assistant[op](...args)).then(done, (e) => done({ thrown: String(e) }));`, [op, args]);
const disk = (name) => readFileSync(join(dir, name), "utf8");

test("the file tools read, write and edit through the back end, all or nothing", async () => {
  const made = await tool("write_file", { path: "notes.txt", content: "alpha\nbeta\nbeta\n" });
  assert.deepEqual(made, { path: join(dir, "notes.txt"), bytesWritten: 16, ok: true });
  assert.equal(disk("notes.txt"), "alpha\nbeta\nbeta\n");

  // Editing needs a read first (or the tool's own write).
  writeFileSync(join(dir, "other.txt"), "x\ny\n");
  assert.match((await tool("edit", { path: "other.txt", old_string: "x", new_string: "z" })).error, /^must call read_file on this path first/);
  const read = await tool("read_file", { path: "other.txt" });
  assert.deepEqual(read, { path: join(dir, "other.txt"), content: "x\ny\n", size: 4, total_lines: 3 });
  assert.deepEqual(await tool("read_file", { path: "other.txt" }), { path: join(dir, "other.txt"), unchanged: true, size: 4 });
  // A paged read always answers the text; a file the tool wrote reads as unchanged.
  assert.equal((await tool("read_file", { path: "other.txt", offset: 1, limit: 1 })).content, "y");
  assert.deepEqual(await tool("read_file", { path: "notes.txt" }), { path: join(dir, "notes.txt"), unchanged: true, size: 16 });

  const cases = [
    [{ old_string: "beta", new_string: "gamma" }, { error: "old_string is not unique. Provide more surrounding context, or set replace_all=true." }],
    [{ old_string: "zeta", new_string: "eta" }, { error: 'old_string not found: "zeta"' }],
    [{ old_string: "alpha", new_string: "ALPHA" }, { ok: true, replacements: 1, bytesWritten: 16 }],
    [{ old_string: "beta", new_string: "b", replace_all: true }, { ok: true, replacements: 2, bytesWritten: 10 }],
  ];
  for (const [edit, want] of cases) {
    const before = disk("notes.txt");
    const r = await tool("edit", { path: "notes.txt", ...edit });
    assert.deepEqual(r, { ...want, path: join(dir, "notes.txt") }, JSON.stringify(edit));
    if (want.error) assert.equal(disk("notes.txt"), before, "a failed edit writes nothing");
  }
  assert.equal(disk("notes.txt"), "ALPHA\nb\nb\n");

  // The second edit of the batch fails: the first is not written either.
  const batch = await tool("multi_edit", { path: "notes.txt", edits: [{ old_string: "ALPHA", new_string: "A" }, { old_string: "missing", new_string: "m" }] });
  assert.match(batch.error, /^old_string not found/);
  assert.equal(disk("notes.txt"), "ALPHA\nb\nb\n");
  assert.deepEqual(await tool("multi_edit", { path: "notes.txt", edits: [{ old_string: "ALPHA", new_string: "A" }, { old_string: "A\nb", new_string: "A\nB" }] }), {
    ok: true,
    replacements: 2,
    bytesWritten: 6,
    path: join(dir, "notes.txt"),
  });
  assert.equal(disk("notes.txt"), "A\nB\nb\n");

  assert.deepEqual(await tool("create_directory", { path: "sub/deeper" }), { path: join(dir, "sub/deeper"), ok: true });
  const listed = await tool("list_directory", { path: "." });
  assert.deepEqual(listed.entries.map((e) => `${e.name}:${e.kind}`).sort(), ["notes.txt:file", "other.txt:file", "sub:dir"]);
  assert.match((await tool("write_file", { path: "sub/.env", content: "K=v" })).error, /matches a sensitive-file pattern/);
  assert.equal(existsSync(join(dir, "sub/.env")), false);
  assert.match((await tool("read_file", { path: "notes.txt" }, { cwd: null })).error, /no active terminal cwd/);
});

test("read_file answers the file's size in bytes, also for a text it wrote", async () => {
  const text = "größe — ✓ 😀\n";
  const bytes = Buffer.byteLength(text);
  assert.notEqual(bytes, text.length);
  const session = `size-${Date.now()}`;
  assert.equal((await tool("write_file", { path: "utf8.txt", content: text }, { session })).ok, true);
  assert.deepEqual(await tool("read_file", { path: "utf8.txt" }, { session }), { path: join(dir, "utf8.txt"), unchanged: true, size: bytes });
  const fresh = await tool("read_file", { path: "utf8.txt" }, { session: `${session}-2` });
  assert.deepEqual([fresh.content, fresh.size], [text, bytes]);
});

test("two edits of one file run at once and both survive", async () => {
  const lines = Array.from({ length: 8 }, (_, i) => `line ${i}`);
  writeFileSync(join(dir, "shared.txt"), `${lines.join("\n")}\n`);
  await tool("read_file", { path: "shared.txt" });
  const rs = await tools(lines.map((l) => ({ name: "edit", input: { path: "shared.txt", old_string: l, new_string: l.toUpperCase() } })));
  assert.ok(rs.every((r) => r.ok === true), JSON.stringify(rs));
  assert.equal(disk("shared.txt"), `${lines.map((l) => l.toUpperCase()).join("\n")}\n`);
});

test("grep and glob do not show denied files, links to them included", async () => {
  const ws = join(dir, "ws");
  const secret = join(dir, "keys/.ssh");
  mkdirSync(join(ws, "src/etc"), { recursive: true });
  mkdirSync(secret, { recursive: true });
  writeFileSync(join(secret, "config"), "Host x\n  PASSWORD-MARK ssh\n");
  writeFileSync(join(ws, "ok.txt"), "PASSWORD-MARK visible\n");
  writeFileSync(join(ws, ".env"), "PASSWORD-MARK env\n");
  writeFileSync(join(ws, "src/etc/app.yml"), "PASSWORD-MARK etc\n");
  symlinkSync(join(secret, "config"), join(ws, "notes"));
  symlinkSync(secret, join(ws, "linked"));
  symlinkSync(join(ws, "ok.txt"), join(ws, "good"));

  const g = await tool("grep", { pattern: "PASSWORD-MARK" }, { cwd: ws });
  assert.equal(g.root, ws);
  assert.deepEqual(g.hits.map((h) => `${h.rel}:${h.text}`), ["ok.txt:PASSWORD-MARK visible"]);
  const names = (await tool("glob", { pattern: "**/*" }, { cwd: ws })).hits.map((h) => h.rel).sort();
  assert.ok(!names.includes(".env") && !names.some((n) => n.startsWith("src/etc")), names.join(","));
  // The link's target is what is checked, as a root and as a file.
  assert.equal((await tool("grep", { pattern: "PASSWORD-MARK", root: "linked" }, { cwd: ws })).error, "Refused: path is inside a protected directory (.ssh).");
  assert.equal((await tool("read_file", { path: "notes" }, { cwd: ws })).error, "Refused: path is inside a protected directory (.ssh).");
  assert.equal((await tool("list_directory", { path: "linked" }, { cwd: ws })).error, "Refused: path is inside a protected directory (.ssh).");
  // A link to an allowed file reads under the target's path.
  const good = await tool("read_file", { path: "good" }, { cwd: ws, session: `good-${Date.now()}` });
  assert.deepEqual([good.path, good.content], [join(ws, "ok.txt"), "PASSWORD-MARK visible\n"]);
});

test("bash_run keeps its directory between calls; background jobs log and die", async () => {
  mkdirSync(join(dir, "run/inner"), { recursive: true });
  const session = `sh-${Date.now()}`;
  // Commands run only in folders the person opened as a workspace.
  assert.equal((await s.invoke("workspace_authorize", { path: dir, workspace: null })).ok, true);
  const first = await tool("bash_run", { command: "cd inner && echo here" }, { cwd: join(dir, "run"), session });
  assert.equal(first.stdout.trim(), "here");
  assert.equal(first.exit_code, 0);
  assert.equal(first.cwd_after, join(dir, "run/inner"));
  const second = await tool("bash_run", { command: "pwd" }, { cwd: join(dir, "run"), session });
  assert.equal(second.stdout.trim(), join(dir, "run/inner"));
  const denied = await tool("bash_run", { command: `touch ${join(dir, "ran")}; rm -rf ~/` }, { session });
  assert.equal(denied.error, "Refused: command attempts to recursively delete the home directory.");
  assert.equal(existsSync(join(dir, "ran")), false);

  const spawned = await tool("bash_background", { command: "echo started; sleep 60" });
  assert.equal(spawned.ok, true);
  const { handle } = spawned;
  let logs;
  await s.waitFor(async () => (logs = await tool("bash_logs", { handle }))?.bytes?.includes("started"));
  assert.equal(logs.exited, false);
  assert.ok((await tool("bash_list", {})).processes.some((p) => p.handle === handle && p.exited === false));
  assert.deepEqual(await tool("bash_kill", { handle }), { handle, ok: true });
  await s.waitFor(async () => (await tool("bash_logs", { handle, since_offset: logs.next_offset }))?.exited === true);
});

test("plan mode folds edits of one file and writes nothing over a file changed since", async () => {
  writeFileSync(join(dir, "plan.txt"), "one\ntwo\nthree\n");
  writeFileSync(join(dir, "moved.txt"), "keep\n");
  await tool("read_file", { path: "plan.txt" });
  await tool("read_file", { path: "moved.txt" });
  await hook("setPlanMode", true);
  try {
    assert.equal((await tool("edit", { path: "plan.txt", old_string: "one", new_string: "ONE" })).ok, true);
    assert.equal((await tool("edit", { path: "plan.txt", old_string: "three", new_string: "THREE" })).ok, true);
    assert.equal((await tool("edit", { path: "moved.txt", old_string: "keep", new_string: "mine" })).ok, true);
    assert.deepEqual(await tool("write_file", { path: "fresh.txt", content: "new\n" }), { path: join(dir, "fresh.txt"), queued_for_plan_review: true, ok: true });
    assert.equal(disk("plan.txt"), "one\ntwo\nthree\n", "nothing is written while queued");
    const queue = await hook("planQueue");
    assert.deepEqual(
      queue.map((i) => [i.kind, i.path.slice(dir.length + 1), i.isNewFile]),
      [
        ["edit", "plan.txt", false],
        ["edit", "moved.txt", false],
        ["write_file", "fresh.txt", true],
      ],
    );
    assert.equal(queue[0].originalContent, "one\ntwo\nthree\n");
    assert.equal(queue[0].proposedContent, "ONE\ntwo\nTHREE\n");

    // Someone saves the file in an editor meanwhile.
    writeFileSync(join(dir, "moved.txt"), "theirs\n");
    const out = await hook("applyPlan");
    assert.deepEqual(
      out.map((r) => [r.ok, r.error ?? null]),
      [
        [true, null],
        [false, "changed on disk since queued"],
        [true, null],
      ],
    );
    assert.equal(disk("plan.txt"), "ONE\ntwo\nTHREE\n");
    assert.equal(disk("moved.txt"), "theirs\n");
    assert.equal(disk("fresh.txt"), "new\n");
    // The item not written stays for the person to decide, saying why.
    assert.deepEqual(
      (await hook("planQueue")).map((i) => [i.path.slice(dir.length + 1), i.error]),
      [["moved.txt", "changed on disk since queued"]],
    );
  } finally {
    await hook("setPlanMode", false);
  }
});
