// An editor tab's file with a real CodeMirror view over the in-memory bridge: what is written, when,
// and what the person is told.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { EditorSession, conflictToastId, setLspHooks, type EditorPrefs } from "../../src/editor/session";
import { DEFAULTS } from "../../src/prefs/store";
import { useToasts } from "../../src/ui/toasts";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import "./dom";

interface Disk {
  content: string;
  mtime: number;
}

const PREFS: EditorPrefs = { ...DEFAULTS, editorAutoSave: false, editorFormatOnSave: false, editorFormatter: "lsp", vimMode: false };

// The first view of a run loads CodeMirror, which a busy machine takes a while for.
vi.setConfig({ testTimeout: 30000 });

let bridge: MemoryBridge;
let disk: Disk;
let prefs: EditorPrefs;
let dirty: boolean[];

function fakeFs(): void {
  bridge
    .on("fs_read_file", () => ({ kind: "text", content: disk.content, size: disk.content.length, mtime: disk.mtime }))
    .on("fs_stat", () => ({ size: disk.content.length, mtime: disk.mtime, kind: "file" }))
    .on("fs_write_file", (c) => {
      disk = { content: c.args?.content as string, mtime: disk.mtime + 1 };
      return disk.mtime;
    });
}

function session(path = "/w/a.txt"): EditorSession {
  return new EditorSession({
    tabId: 7,
    path: () => path,
    override: () => null,
    setDirty: (d) => dirty.push(d),
    close: () => {},
    prefs: () => prefs,
    palette: () => "kanagawa",
  });
}

const type = (s: EditorSession, text: string, at = 0) => s.view?.dispatch({ changes: { from: at, insert: text }, userEvent: "input" });
const calls = (name: string) => bridge.calls.filter((c) => c.command === name);
const toastTexts = () => useToasts.getState().toasts.map((t) => t.text);

beforeEach(() => {
  bridge = installMemoryBridge();
  disk = { content: "one\r\ntwo\r\n", mtime: 100 };
  prefs = { ...PREFS };
  dirty = [];
  useToasts.setState({ toasts: [] });
  setLspHooks(null);
  fakeFs();
});
afterEach(() => vi.useRealTimers());

describe("load and save", () => {
  it("keeps the file's CR LF endings through an edit and a save", async () => {
    const s = session();
    await s.load();
    expect(s.view?.state.doc.toString()).toBe("one\ntwo\n");
    type(s, "zero\n");
    expect(dirty.at(-1)).toBe(true);
    expect(await s.save()).toBe(true);
    expect(disk.content).toBe("zero\r\none\r\ntwo\r\n");
    expect(calls("fs_write_file")[0]?.args).toMatchObject({ path: "/w/a.txt", source: "editor" });
    expect(dirty.at(-1)).toBe(false);
    s.destroy();
  });

  it("saving an unchanged document makes no back-end call", async () => {
    const s = session();
    await s.load();
    const before = bridge.calls.length;
    expect(await s.save()).toBe(true);
    type(s, "x");
    s.view?.dispatch({ changes: { from: 0, to: 1 } });
    expect(await s.save()).toBe(true);
    expect(bridge.calls.length).toBe(before);
    s.destroy();
  });

  it("a file changed on disk gives the conflict toast and no write; Overwrite writes", async () => {
    const s = session();
    await s.load();
    type(s, "mine ");
    disk = { content: "theirs\n", mtime: 555 };
    expect(await s.save()).toBe(false);
    expect(calls("fs_write_file")).toHaveLength(0);
    const t = useToasts.getState().toasts.find((x) => x.id === conflictToastId("/w/a.txt"));
    expect(t).toMatchObject({
      kind: "warning",
      text: "File changed on disk",
      description: "a.txt was modified by another program while you had unsaved changes. Overwrite to keep your version.",
    });
    expect(disk.content).toBe("theirs\n");
    t?.action?.run();
    await vi.waitFor(() => expect(calls("fs_write_file")).toHaveLength(1));
    expect(disk.content).toBe("mine one\r\ntwo\r\n");
    s.destroy();
  });

  it("a save started while another write is on its way waits for it instead of reporting a conflict", async () => {
    const s = session();
    await s.load();
    // The disk takes the text at once; the answer comes when released.
    const answers: (() => void)[] = [];
    bridge.on("fs_write_file", (c) => {
      disk = { content: c.args?.content as string, mtime: disk.mtime + 1 };
      const mtime = disk.mtime;
      return new Promise((resolve) => answers.push(() => resolve(mtime)));
    });
    type(s, "a");
    const first = s.save();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    type(s, "b");
    const second = s.save();
    await new Promise((r) => setTimeout(r, 0));
    answers[0]?.();
    expect(await first).toBe(true);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]?.();
    expect(await second).toBe(true);
    expect(toastTexts()).not.toContain("File changed on disk");
    expect(disk.content).toBe("bAone\r\ntwo\r\n".replace("A", "a"));
    expect(dirty.at(-1)).toBe(false);
    s.destroy();
  });

  it("a failed stat skips the check; a failed write fails the save", async () => {
    const s = session();
    await s.load();
    type(s, "x");
    bridge.on("fs_stat", () => Promise.reject("gone"));
    expect(await s.save()).toBe(true);
    type(s, "y");
    bridge.on("fs_write_file", () => Promise.reject("Permission denied (os error 13)"));
    await expect(s.save()).rejects.toBe("Permission denied (os error 13)");
    expect(dirty.at(-1)).toBe(true);
    s.destroy();
  });

  it.each([
    ["binary", { kind: "binary", size: 9 }, { kind: "binary", size: 9 }],
    ["too large", { kind: "toolarge", size: 20e6, limit: 10485760 }, { kind: "toolarge", size: 20e6, limit: 10485760 }],
  ])("a %s answer leaves no editor", async (_n, answer, doc) => {
    bridge.on("fs_read_file", () => answer);
    const s = session();
    await s.load();
    expect(s.doc).toEqual(doc);
    expect(s.view).toBeNull();
  });

  it("a failed read is shown with its text; Open anyway reads with force", async () => {
    bridge.on("fs_read_file", () => Promise.reject("No such file or directory (os error 2)"));
    const s = session();
    await s.load();
    expect(s.doc).toEqual({ kind: "error", message: "No such file or directory (os error 2)" });
    fakeFs();
    await s.load(true);
    expect(calls("fs_read_file").at(-1)?.args?.force).toBe(true);
    expect(s.doc.kind).toBe("ready");
    s.destroy();
  });
});

describe("auto-save", () => {
  it("saves the delay after the last edit, and not before", async () => {
    vi.useFakeTimers();
    prefs.editorAutoSave = true;
    const s = session();
    await s.load();
    type(s, "a");
    await vi.advanceTimersByTimeAsync(600);
    type(s, "b");
    await vi.advanceTimersByTimeAsync(600);
    expect(calls("fs_write_file")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls("fs_write_file")).toHaveLength(1);
    expect(disk.content).toBe("baone\r\ntwo\r\n");
    s.destroy();
  });

  it("a manual save cancels the pending auto-save", async () => {
    vi.useFakeTimers();
    prefs.editorAutoSave = true;
    const s = session();
    await s.load();
    type(s, "a");
    await s.save();
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls("fs_write_file")).toHaveLength(1);
    s.destroy();
  });
});

describe("reload", () => {
  it("is ignored while the tab holds unsaved changes", async () => {
    const s = session();
    await s.load();
    type(s, "mine ");
    disk = { content: "theirs\n", mtime: 200 };
    await s.reload();
    expect(s.view?.state.doc.toString()).toBe("mine one\ntwo\n");
    s.destroy();
  });

  it("takes over the new text and time, so the next save reports no false conflict", async () => {
    const s = session();
    await s.load();
    disk = { content: "one\r\ntwo\r\nthree\r\n", mtime: 300 };
    await s.reload();
    expect(s.view?.state.doc.toString()).toBe("one\ntwo\nthree\n");
    expect(s.knownMtime).toBe(300);
    type(s, "x");
    expect(await s.save()).toBe(true);
    expect(toastTexts()).not.toContain("File changed on disk");
    expect(disk.content).toBe("xone\r\ntwo\r\nthree\r\n");
    s.destroy();
  });

  it("a touched file with the same text still updates the known time", async () => {
    const s = session();
    await s.load();
    disk = { ...disk, mtime: 400 };
    await s.reload();
    type(s, "x");
    expect(await s.save()).toBe(true);
    expect(toastTexts()).not.toContain("File changed on disk");
    s.destroy();
  });
});

describe("format on save", () => {
  it("runs the external formatter in the file's folder and adopts its output, keeping the caret", async () => {
    disk = { content: "if true;then\necho x\nfi\n", mtime: 1 };
    prefs = { ...prefs, editorFormatOnSave: true, editorFormatter: "shfmt" };
    bridge.on("shell_run_command", () => {
      disk = { content: "if true; then\n\techo x\nfi\n", mtime: disk.mtime + 1 };
      return { stdout: "", stderr: "", exit_code: 0, timed_out: false };
    });
    const s = session("/w/dir/run.sh");
    await s.load();
    type(s, "# hi\n");
    s.view?.dispatch({ selection: { anchor: 2 } });
    expect(await s.saveWithFormat()).toBe(true);
    expect(calls("shell_run_command")[0]?.args).toMatchObject({ command: "shfmt -w /w/dir/run.sh", cwd: "/w/dir", timeoutSecs: 20 });
    expect(s.view?.state.doc.toString()).toBe("if true; then\n\techo x\nfi\n");
    expect(dirty.at(-1)).toBe(false);
    s.destroy();
  });

  it("a failing formatter shows its stderr tail and leaves the saved text", async () => {
    prefs = { ...prefs, editorFormatOnSave: true, editorFormatter: "shfmt" };
    bridge.on("shell_run_command", () => ({ stdout: "", stderr: "<standard input>:1:4: reached EOF\n", exit_code: 1, timed_out: false }));
    const s = session("/w/x.sh");
    await s.load();
    type(s, "if ");
    await s.saveWithFormat();
    const t = useToasts.getState().toasts.at(-1);
    expect(t).toMatchObject({ kind: "error", text: "shfmt format failed", description: "<standard input>:1:4: reached EOF" });
    expect(disk.content).toBe("if one\r\ntwo\r\n");
    s.destroy();
  });

  it("a conflict stops before the formatter runs", async () => {
    prefs = { ...prefs, editorFormatOnSave: true, editorFormatter: "shfmt" };
    const s = session("/w/x.sh");
    await s.load();
    type(s, "x");
    disk = { ...disk, mtime: 999 };
    expect(await s.saveWithFormat()).toBe(false);
    expect(calls("shell_run_command")).toHaveLength(0);
    s.destroy();
  });

  it("without a language server it warns once per tab and still saves", async () => {
    prefs = { ...prefs, editorFormatOnSave: true, editorFormatter: "prettier" };
    const s = session("/w/a.py");
    await s.load();
    type(s, "x");
    await s.saveWithFormat();
    type(s, "y");
    await s.saveWithFormat();
    const warned = useToasts.getState().toasts.filter((t) => t.text === "Format on save skipped");
    expect(warned).toHaveLength(1);
    expect(warned[0]?.description).toBe("No active language server for this file. Enable one in the statusbar, or pick an external formatter in Settings.");
    expect(calls("fs_write_file")).toHaveLength(2);
    s.destroy();
  });

  it("an attached server formats before the save", async () => {
    prefs = { ...prefs, editorFormatOnSave: true };
    const order: string[] = [];
    setLspHooks({
      attached: () => true,
      attach: () => () => {},
      format: async (_id, view) => {
        order.push("format");
        view.dispatch({ changes: { from: 0, insert: "// " } });
      },
      didSave: () => order.push("didSave"),
    });
    const s = session("/w/a.ts");
    await s.load();
    type(s, "x");
    await s.saveWithFormat();
    expect(order).toEqual(["format", "didSave"]);
    expect(disk.content).toBe("// xone\r\ntwo\r\n");
    s.destroy();
  });
});

describe("the handle", () => {
  it("goes to a line asked for before the document is ready, clamped", async () => {
    disk = { content: "a\nb\nc\n", mtime: 1 };
    const s = session();
    s.gotoLine(99);
    await s.load();
    const v = s.view;
    expect(v?.state.doc.lineAt(v.state.selection.main.head).number).toBe(4);
    s.gotoLine(0);
    expect(v?.state.selection.main.head).toBe(0);
    s.destroy();
  });
});
