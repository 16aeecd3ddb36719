// A pane's session through the in-memory bridge: the open with its one retry, the failure line and
// the restart on Enter, input queued before the session exists, raw-body writes, and the exit code.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { receiver } from "../../src/frame/bridge";
import { TerminalPane } from "../../src/terminal/TerminalPane";
import { disposeLeaf, leafTextForAi, submitCommandLine, writeToLeaf } from "../../src/terminal/api";
import { rendererPool, resolver } from "../../src/terminal/slots";
import type { Slot } from "../../src/terminal/pool";
import { MAX_PENDING_INPUT, leafRecord, type SearchApi } from "../../src/terminal/leaves";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: MemoryBridge;
let host: HTMLDivElement;
const root = () => createRoot(host.appendChild(document.createElement("div")));

beforeEach(() => {
  bridge = installMemoryBridge();
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  vi.restoreAllMocks();
  host.remove();
});

const channelId = (v: unknown) => Number(String(v).split(":")[1]);
const decoder = new TextDecoder();
const ringText = (leafId: number) => {
  let s = "";
  leafRecord(leafId)!.dormantRing.drain((b) => (s += decoder.decode(b)));
  return s;
};
const writes = () => bridge.calls.filter((c) => c.command === "pty_write");

async function mount(
  leafId: number,
  props: { onExit?: (id: number, code: number | null) => void; onSearchReady?: (id: number, s: SearchApi | null) => void; isPrivate?: boolean } = {},
) {
  const r = root();
  await act(async () => {
    r.render(<TerminalPane leafId={leafId} visible={false} initialCwd="/work" {...props} />);
  });
  return r;
}

test("a failed open is tried once more; two failures show the error and Enter restarts", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  let opens = 0;
  bridge.on("pty_open", () => {
    opens++;
    if (opens <= 2) throw "pty_open failed: no such shell\x1b[2J";
    return 42;
  });
  const r = await mount(11);
  await vi.waitFor(() => expect(leafRecord(11)!.spawnFailed).toBe(true), { timeout: 3000 });
  expect(opens).toBe(2);
  expect(warn.mock.calls[0]![0]).toBe("[vorn] openPty failed, retrying once:");
  expect(error.mock.calls.some((c) => c[0] === "[vorn] shell spawn failed:")).toBe(true);
  const open = bridge.calls.find((c) => c.command === "pty_open")!;
  expect(open.args).toMatchObject({ cols: 80, rows: 24, cwd: "/work", blocks: false, shell: null, workspace: null });
  expect(ringText(11)).toBe(
    "\r\n\x1b[31m[vorn] failed to start shell: pty_open failed: no such shell [2J\x1b[0m\r\n\x1b[2mpress Enter to retry\x1b[0m\r\n",
  );
  // While failed, keys are dropped; Enter starts the shell again.
  expect(writeToLeaf(11, "x")).toBe(false);
  const keys = resolver.resolveLeaf(11)!;
  keys.writeToPty("ls");
  expect(opens).toBe(2);
  keys.writeToPty("\r");
  await vi.waitFor(() => expect(leafRecord(11)!.pty?.id).toBe(42));
  expect(opens).toBe(3);
  expect(writes()).toHaveLength(0);
  await act(async () => r.unmount());
  disposeLeaf(11);
  expect(bridge.calls.at(-1)).toMatchObject({ command: "pty_close", args: { id: 42 } });
});

test("a pane in the box of a fitted pane opens its session at that grid before its renderer exists", async () => {
  bridge.on("pty_open", () => 21);
  const fitted = { lastW: 640, lastH: 480, lastCols: 71, lastRows: 29, renderer: { term: { cols: 71, rows: 29 } } };
  rendererPool().slots.push(fitted as unknown as Slot);
  const box = (w: number, h: number) => {
    vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(w);
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(h);
  };
  try {
    box(640, 480);
    const a = await mount(16);
    const open = bridge.calls.filter((c) => c.command === "pty_open");
    expect(open.map((c) => [c.args!.cols, c.args!.rows])).toEqual([[71, 29]]);
    expect(rendererPool().showing(16)).toBeUndefined();
    // Another box: the size is not guessed.
    box(800, 480);
    const b = await mount(17);
    await vi.waitFor(() => expect(leafRecord(17)!.pty).not.toBeNull());
    expect(bridge.calls.filter((c) => c.command === "pty_open").at(-1)!.args).toMatchObject({ cols: 80, rows: 24 });
    await act(async () => {
      a.unmount();
      b.unmount();
    });
  } finally {
    rendererPool().slots.splice(rendererPool().slots.indexOf(fitted as unknown as Slot), 1);
    disposeLeaf(16);
    disposeLeaf(17);
  }
});

test("input before the session is queued and sent once it opens; writes are raw bodies", async () => {
  let answer: (id: number) => void = () => {};
  bridge.on("pty_open", () => new Promise<number>((res) => (answer = res)));
  const r = await mount(12);
  await vi.waitFor(() => expect(leafRecord(12)?.ptyOpening).toBe(true));
  expect(writeToLeaf(12, "echo é")).toBe(true);
  submitCommandLine(12, "two\nlines");
  // more than the queue holds is dropped, not truncated into the queue
  writeToLeaf(12, "y".repeat(MAX_PENDING_INPUT));
  answer(7);
  await vi.waitFor(() => expect(writes()).toHaveLength(1));
  const w = writes()[0]!;
  expect(w.headers["x-pty-id"]).toBe("7");
  expect(w.headers["content-type"]).toBe("application/octet-stream");
  expect(decoder.decode(w.body)).toBe("echo é\x1b[200~two\nlines\x1b[201~\r");
  await act(async () => r.unmount());
  disposeLeaf(12);
});

test("output of a hidden pane is kept; the exit code reaches the pane and input stops", async () => {
  bridge.on("pty_open", () => 9);
  const exits: [number, number | null][] = [];
  const r = await mount(13, { onExit: (id, code) => exits.push([id, code]) });
  await vi.waitFor(() => expect(leafRecord(13)!.pty?.id).toBe(9));
  const open = bridge.calls.find((c) => c.command === "pty_open")!.args!;
  receiver.c(channelId(open.onData), btoa("hello export API_KEY=abc123\r\n"));
  receiver.j(channelId(open.onExit), 3);
  expect(exits).toEqual([[13, 3]]);
  expect(writeToLeaf(13, "x")).toBe(false);
  expect(leafRecord(13)!.shellExited).toBe(true);
  expect(ringText(13)).toBe("hello export API_KEY=abc123\r\n");
  await act(async () => r.unmount());
  disposeLeaf(13);
});

test("a hidden pane takes a command as started only from its shell's own mark", async () => {
  bridge.on("pty_open", () => 19);
  const r = await mount(18);
  await vi.waitFor(() => expect(leafRecord(18)!.pty?.id).toBe(19));
  const open = bridge.calls.find((c) => c.command === "pty_open")!.args!;
  const key = String(open.markKey);
  // The key goes to the session with the open, so the first prompt's marks already carry it.
  expect(key).toMatch(/^[0-9a-f]{32}$/);
  expect(leafRecord(18)!.markKey).toBe(key);
  const send = (text: string) => receiver.c(channelId(open.onData), btoa(text));
  send("\x1b]133;C\x07\x1b]133;C;claude\x1b\\\x1b]133;fedcba9876543210fedcba9876543210;C\x07");
  send(`\x1b]133;${key.slice(0, -1)};C\x07`);
  expect(leafRecord(18)!.commandRunning).toBe(false);
  // The own mark, split between two messages. The started command binds the pane's renderer, which
  // jsdom cannot build: that failure is the bridge's to log.
  vi.spyOn(console, "error").mockImplementation(() => {});
  send(`out\x1b]133;${key.slice(0, 12)}`);
  send(`${key.slice(12)};C\x1b\\`);
  expect(leafRecord(18)!.commandRunning).toBe(true);
  await act(async () => r.unmount());
  disposeLeaf(18);
});

test("text for the AI is redacted, and a private pane gives none", async () => {
  bridge.on("pty_open", () => 5);
  const a = await mount(14);
  const b = await mount(15, { isPrivate: true });
  for (const id of [14, 15]) {
    await vi.waitFor(() => expect(leafRecord(id)!.pty).not.toBeNull());
    // A pane without a renderer reads its text from its snapshot.
    leafRecord(id)!.snapshot = {
      data: "\x1b[32m$\x1b[0m export OPENAI_API_KEY=sk-proj-" + "k".repeat(30) + "\r\nsecret line\r\n\r\n",
      cols: 80,
      rows: 24,
      alt: false,
    };
  }
  expect(leafTextForAi(14)).toBe("$ export OPENAI_API_KEY=<REDACTED>\nsecret line");
  expect(leafTextForAi(15)).toBeNull();
  await act(async () => {
    a.unmount();
    b.unmount();
  });
  disposeLeaf(14);
  disposeLeaf(15);
});

test("a pane whose screen leaves its renderer withdraws its find, which held that renderer", async () => {
  bridge.on("pty_open", () => 31);
  const searches: [number, SearchApi | null][] = [];
  const r = await mount(18, { onSearchReady: (id, s) => searches.push([id, s]) });
  // A free renderer that still holds the pane's screen gives it up, as when it is reaped or taken.
  const slot = {
    retainedLeafId: 18,
    currentLeafId: null,
    unparsed: 0,
    parsedWaiters: [],
    oscDisposers: [],
    tracker: null,
    renderer: { serialize: () => "screen of 18", term: { cols: 80, rows: 24, buffer: { active: { type: "normal" } } } },
  };
  rendererPool().dropRetention(slot as unknown as Slot);
  expect(leafRecord(18)!.snapshot?.data).toBe("screen of 18");
  expect(searches).toEqual([[18, null]]);
  await act(async () => r.unmount());
  disposeLeaf(18);
});
