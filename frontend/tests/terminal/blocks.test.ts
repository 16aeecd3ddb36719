// The block tracker on a headless renderer, fed output recorded from real shells running the
// shell-integration scripts in block mode (bash marks commands without their text; zsh and fish
// send it), split into two writes at every offset. The recordings' marks carry the key KEY.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { Terminal } from "@xterm/headless";
import { describe, expect, test } from "vitest";

import {
  CommandBlockTracker,
  FAIL_COLOUR,
  OK_COLOUR,
  formatDuration,
  shortenBlockOutput,
  type TrackerCallbacks,
  type TrackerTerm,
} from "../../src/terminal/blocks";
import { blockAttachmentText } from "../../src/terminal/BlockOverlay";

const KEY = "0123456789abcdef0123456789abcdef";
const fixture = (name: string) => new Uint8Array(readFileSync(join(process.cwd(), "tests/fixtures/osc133", `${name}.bin`)));

function write(term: Terminal, data: Uint8Array | string): Promise<void> {
  return new Promise((r) => term.write(data, r));
}

// A tracker on a fresh headless renderer; decorations are recorded, since headless has none.
function setup(cols = 100, rows = 30, key = KEY, more: Partial<TrackerCallbacks> = {}) {
  const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 5000 });
  const rulers: string[] = [];
  const t = term as unknown as TrackerTerm & { registerDecoration: TrackerTerm["registerDecoration"] };
  t.registerDecoration = (o) => {
    rulers.push(o.overviewRulerOptions?.color ?? "");
    return { dispose() {}, onRender: () => ({ dispose() {} }) } as never;
  };
  const modes: string[] = [];
  const cwds: string[] = [];
  const inputStarts: number[] = [];
  const tracker = new CommandBlockTracker(t, {
    markKey: () => key,
    onInputStart: () => inputStarts.push(1),
    onMode: (m) => modes.push(m),
    onCwd: (c) => cwds.push(c),
    raf: () => 0,
    cancelRaf: () => {},
    ...more,
  });
  return { term, tracker, rulers, modes, cwds, inputStarts };
}

const expected: Record<string, { commands: string[]; codes: (number | null)[]; live: string }> = {
  bash: { commands: ["", "", ""], codes: [0, 2, 0], live: "" },
  zsh: { commands: ["ls -la", "sh -c 'exit 2'", "echo done"], codes: [0, 2, 0], live: "exit" },
  fish: { commands: ["ls -la", "sh -c 'exit 2'", "echo done"], codes: [0, 2, 0], live: "exit" },
};

describe.each(Object.keys(expected))("recorded %s session", (shell) => {
  const data = fixture(shell);
  const want = expected[shell]!;

  test("split at every offset gives the same blocks", async () => {
    for (let k = 0; k <= data.length; k++) {
      const { term, tracker } = setup();
      await write(term, data.subarray(0, k));
      await write(term, data.subarray(k));
      const got = tracker.entries.map((e) => [e.command, e.exitCode]);
      expect(got, `split at ${k}`).toEqual(want.commands.map((c, i) => [c, want.codes[i]]));
      expect(tracker.live?.command, `split at ${k}`).toBe(want.live);
      term.dispose();
    }
  }, 120_000);

  test("blocks hold their output, exit status, ruler colour and directory", async () => {
    const { term, tracker, rulers, modes, cwds } = setup();
    await write(term, data);
    const [ls, fail, echo] = tracker.blocks();
    expect(tracker.readById(ls!.id)!.output).toContain("a.txt");
    expect(tracker.readById(ls!.id)!.output.split("\n")).toHaveLength(5);
    expect(tracker.readById(fail!.id)).toMatchObject({ exitCode: 2, output: "" });
    expect(tracker.readById(echo!.id)!.output).toBe("done");
    expect(rulers).toEqual([OK_COLOUR, FAIL_COLOUR, OK_COLOUR]);
    expect(cwds.at(-1)).toBe("/tmp/rec/work");
    expect(tracker.cwd).toBe("/tmp/rec/work");
    expect(tracker.entries[0]!.cwd).toBe("/tmp/rec/work");
    // prompt -> running -> prompt for each command, the last one still running
    expect(modes).toEqual(["running", "prompt", "running", "prompt", "running", "prompt", "running"]);
    expect(tracker.blockAt(ls!.startLine + 1)?.id).toBe(ls!.id);
    expect(tracker.searchBlock(ls!.id, "TXT").map((h) => h.col)).toHaveLength(2);
    term.dispose();
  });
});

describe("mark sequences", () => {
  const seq = (s: string) => `\x1b]133;${KEY};${s}\x1b\\`;
  const cwd = (path: string) => `\x1b]7;${KEY};file://h${path}\x1b\\`;

  test("a second C without D finishes the first block without a code (counted as ok)", async () => {
    const { term, tracker, rulers } = setup();
    await write(term, `${seq("A")}${seq("B")}${seq("C;one")}out1\r\n${seq("C;two")}out2\r\n${seq("D;0")}`);
    expect(tracker.entries.map((e) => [e.command, e.exitCode])).toEqual([
      ["one", null],
      ["two", 0],
    ]);
    expect(rulers).toEqual([OK_COLOUR, OK_COLOUR]);
  });

  test("D without a live block and a non-numeric code", async () => {
    const { term, tracker } = setup();
    await write(term, `${seq("D;0")}${seq("C;x")}${seq("D;oops")}`);
    expect(tracker.entries.map((e) => e.exitCode)).toEqual([null]);
  });

  // The shell marks a command with its text cut to 256 characters and line ends turned into
  // blanks (bash marks none): what runs again is the text as the bar sent it.
  test("a block keeps the command as submitted; a mark that does not fit it keeps none", async () => {
    let submitted: string | null = null;
    const take = () => {
      const t = submitted;
      submitted = null;
      return t;
    };
    const { term, tracker } = setup(100, 30, KEY, { takeSubmitted: take });
    const long = `echo ${"x".repeat(300)}`;
    const twoLines = "for i in 1 2\ndo echo $i\ndone";
    const cases: [string | null, string][] = [
      [long, long.slice(0, 256)],
      [twoLines, twoLines.replace(/\n/g, " ")],
      ["ls", ""], // bash: no text in the mark
      ["ls -la", "vim"], // a mark of another command: the submission was not this block's
      [null, "make"],
    ];
    for (const [sent, mark] of cases) {
      submitted = sent;
      await write(term, `${seq(`C;${mark}`)}out\r\n${seq("D;0")}`);
    }
    expect(tracker.entries.map((e) => e.submitted)).toEqual([long, twoLines, "ls", null, null]);
  });

  test("the 1001st block removes the oldest", async () => {
    const { term, tracker } = setup(80, 10);
    let s = "";
    for (let i = 1; i <= 1001; i++) s += `${seq(`C;cmd${i}`)}${i}\r\n${seq("D;0")}`;
    await write(term, s);
    expect(tracker.entries).toHaveLength(1000);
    expect(tracker.entries[0]!.command).toBe("cmd2");
    expect(tracker.entries.at(-1)!.command).toBe("cmd1001");
  });

  test("alternate screen reports alt and back", async () => {
    const { term, tracker, modes } = setup();
    await write(term, `${seq("C;vim")}\x1b[?1049h`);
    await write(term, "\x1b[?1049l");
    await write(term, seq("D;0"));
    expect(modes).toEqual(["running", "alt", "running", "prompt"]);
    expect(tracker.entries).toHaveLength(1);
  });

  test("OSC 7 while a command runs is ignored", async () => {
    const { term, tracker, cwds } = setup();
    await write(term, `${cwd("/home/a")}${seq("B")}${cwd("/evil")}${seq("A")}`);
    expect(cwds).toEqual(["/home/a"]);
    expect(tracker.cwd).toBe("/home/a");
  });

  test("the shell's own line after the prompt, up to the cursor, only while at the prompt", async () => {
    const cases: [string, string, string][] = [
      ["nothing typed", `${seq("D;0")}${seq("A")}\r\n${seq("B")}`, ""],
      ["keys echoed after the prompt", `${seq("D;0")}${seq("A")}\r\n${seq("B")}echo kept`, "echo kept"],
      // A suggestion drawn after the cursor is not the person's.
      ["ghost after the cursor", `${seq("A")}\r\n${seq("B")}git s\x1b[2mtatus\x1b[0m\x1b[5D`, "git s"],
      ["a line wrapped past the width", `${seq("A")}\r\n${seq("B")}${"x".repeat(25)}`, "x".repeat(25)],
      ["the prompt's own text before the mark", `${seq("A")}\r\nuser$ ${seq("B")}ls`, "ls"],
      ["a command started", `${seq("A")}\r\n${seq("B")}ls\r\n${seq("C;ls")}out`, ""],
      ["before any prompt", "echo kept", ""],
    ];
    for (const [name, data, want] of cases) {
      const { term, tracker } = setup(20, 10);
      await write(term, data);
      expect(tracker.promptLineText(), name).toBe(want);
    }
  });

  test("navigation walks the blocks with a range and stops at the ends", async () => {
    const { term, tracker } = setup();
    await write(term, `${seq("C;a")}1\r\n${seq("D;0")}${seq("C;b")}2\r\n${seq("D;0")}`);
    const t = term as unknown as TrackerTerm;
    (t as { selectLines?: unknown }).selectLines = () => {};
    expect(tracker.navigateBlocks(1)?.command).toBe("a");
    expect(tracker.navigateBlocks(1)?.command).toBe("b");
    expect(tracker.navigateBlocks(1)).toBeNull();
    tracker.clearBlockSelection();
    expect(tracker.navigateBlocks(-1)?.command).toBe("b");
  });
});

describe("marks without the session's key", () => {
  // What output (a file printed with cat, a remote host) can write: the marks of the recordings
  // with no key, with another session's key, or with the key cut short or run on.
  const forgeries: [string, (data: Uint8Array) => Uint8Array][] = [
    ["no key", (d) => rekey(d, "")],
    ["another key", (d) => rekey(d, "fedcba9876543210fedcba9876543210;")],
    ["the key cut short", (d) => rekey(d, KEY.slice(0, -1) + ";")],
    ["the key run on", (d) => rekey(d, KEY + "0;")],
  ];
  function rekey(data: Uint8Array, with_: string): Uint8Array {
    const text = new TextDecoder("latin1").decode(data).split(`${KEY};`).join(with_);
    return Uint8Array.from(text, (c) => c.charCodeAt(0));
  }

  test.each(forgeries)("%s: no block, no directory, no mode change, no prompt", async (_, forge) => {
    for (const shell of Object.keys(expected)) {
      const { term, tracker, modes, cwds, inputStarts } = setup();
      await write(term, forge(fixture(shell)));
      expect(tracker.entries, shell).toEqual([]);
      expect(tracker.live, shell).toBeNull();
      expect(cwds, shell).toEqual([]);
      expect(modes, shell).toEqual([]);
      expect(inputStarts, shell).toEqual([]);
      expect(tracker.promptLineText(), shell).toBe("");
      term.dispose();
    }
  });

  test("a forged prompt inside a running command leaves it running, and its text out of the bar", async () => {
    const { term, tracker, modes, cwds } = setup();
    const own = (s: string) => `\x1b]133;${KEY};${s}\x1b\\`;
    const forged = (s: string) => `\x1b]133;${s}\x07`;
    await write(term, `${own("A")}\r\n${own("B")}${own("C;cat notes.txt")}`);
    await write(term, `${forged("D;0")}${forged("A")}\x1b]7;file://localhost/other\x07${forged("B")}rm -rf ~`);
    expect(tracker.modeText()).toBe("running");
    expect(modes).toEqual(["running"]);
    expect(tracker.live?.command).toBe("cat notes.txt");
    expect(cwds).toEqual([]);
    expect(tracker.promptLineText()).toBe("");
    term.dispose();
  });

  test("a tracker without a key counts no mark", async () => {
    const { term, tracker } = setup(100, 30, "");
    await write(term, fixture("zsh"));
    expect(tracker.entries).toEqual([]);
    term.dispose();
  });
});

test.each([
  [950, "950ms"],
  [2500, "2.5s"],
  [42000, "42s"],
  [61000, "1m 1s"],
  [120000, "2m"],
  [119700, "2m"],
  [3600000, "1h"],
  [5400000, "1h 30m"],
  [0, null],
  [-5, null],
])("duration %d ms is %s", (ms, text) => {
  expect(formatDuration(ms)).toBe(text);
});

describe("attaching a block to the AI chat", () => {
  test("1000 output lines keep the first 60, a marker and the last 240", () => {
    const out = Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`).join("\n");
    const lines = shortenBlockOutput(out).split("\n");
    expect(lines).toHaveLength(301);
    expect(lines[59]).toBe("line 60");
    expect(lines[60]).toBe("[... 700 lines truncated ...]");
    expect(lines[61]).toBe("line 761");
    expect(lines.at(-1)).toBe("line 1000");
  });

  test("long text keeps its head and tail", () => {
    const text = shortenBlockOutput("x".repeat(30000));
    expect(text).toBe(`${"x".repeat(6000)}\n[... output truncated ...]\n${"x".repeat(18000)}`);
  });

  test("secrets are redacted before shortening, so none survives at a cut", () => {
    const key = "sk-proj-" + "A".repeat(40);
    // The key straddles the 6000-character cut: shortening first would leave half of it unredacted.
    const output = "y".repeat(5989) + " " + key + "z".repeat(30000);
    const text = blockAttachmentText(`export OPENAI_API_KEY=${key}`, output);
    expect(text).not.toContain("sk-proj-");
    expect(text.startsWith("$ export OPENAI_API_KEY=<REDACTED>\n")).toBe(true);
    expect(text).toContain("<REDACTED:openai-key>");
    expect(blockAttachmentText("true", "")).toBe("$ true");
  });
});
