// Sessions per server preset and project root: sharing, idle closing, the cap, crashes and restarts,
// with an in-page server and a clock that moves only when told to.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { editorHooks } from "../../src/lsp/attach";
import { IDLE_SHUTDOWN, rootStateOf, SessionManager, useLsp } from "../../src/lsp/sessions";
import { answerServerRequest } from "../../src/lsp/transport";
import { useToasts, type Toast } from "../../src/ui/toasts";
import "../editor/dom";
import { fakeEnv, settle } from "./fake-server";

let clock: ReturnType<typeof manualClock>;
// Every toast shown since the test began: a toast's time runs on the test's clock, and some tests
// move it past that time.
let shown: Toast[] = [];
let offToasts = () => {};
beforeEach(() => {
  clock = manualClock(1_000_000);
  setClock(clock);
  useLsp.setState({ detected: {}, sessions: {}, failed: {}, generations: {}, unavailable: {} });
  useToasts.setState({ toasts: [] });
  shown = [];
  offToasts = useToasts.subscribe((s, old) => shown.push(...s.toasts.filter((t) => !old.toasts.includes(t))));
});
afterEach(() => {
  offToasts();
  setClock(null);
  vi.restoreAllMocks();
});

// What the chip says of a file whose enabled server has no session.
const unavailable = (path: string) => (useLsp.getState() as { unavailable?: Record<string, string> }).unavailable?.[`clangd\u0000${path}`];

// The reason a root's server stopped, as the chip reads it.
const failedAt = (root: string) => useLsp.getState().failed[`clangd\u0000${root}`];

const toastTexts = () => shown.map((t) => `${t.text}: ${t.description ?? ""}`);

describe("sharing and idle closing", () => {
  it("two files of one root share one server; closing both starts the idle timer, reopening cancels it", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    const [a, b] = await Promise.all([mgr.acquire("/p/a.cpp", "cpp"), mgr.acquire("/p/b.cpp", "cpp")]);
    expect(servers).toHaveLength(1);
    expect(a?.session).toBe(b?.session);
    await settle();
    expect(servers[0].received[0]).toMatchObject({ method: "initialize", params: { processId: 4242, rootUri: "file:///p", workspaceFolders: [{ uri: "file:///p", name: "p" }] } });
    expect(useLsp.getState().sessions[a!.session.key].status).toBe("running");

    a!.release();
    b!.release();
    expect(servers[0].last("textDocument/didClose")?.params).toEqual({ textDocument: { uri: "file:///p/b.cpp" } });
    clock.advance(179_000);
    const again = await mgr.acquire("/p/a.cpp", "cpp");
    expect(again?.session).toBe(a!.session);
    clock.advance(10 * 60_000);
    expect(servers[0].methods()).not.toContain("shutdown");

    again!.release();
    clock.advance(180_000);
    await settle();
    expect(servers[0].methods().slice(-2)).toEqual(["shutdown", "exit"]);
    expect(servers[0].closed).toBe(true);
    expect(useLsp.getState().sessions).toEqual({});
  });

  it("a file counted twice stays open until both release", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    const one = await mgr.acquire("/p/a.cpp", "cpp");
    const two = await mgr.acquire("/p/a.cpp", "cpp");
    one!.release();
    one!.release();
    expect(servers[0].methods()).not.toContain("textDocument/didClose");
    two!.release();
    expect(servers[0].methods()).toContain("textDocument/didClose");
  });
});

describe("the cap of four per preset", () => {
  it("a fifth root gets nothing while four are busy, and gets a server once an idle one is old enough to close", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const held = [];
    for (const r of ["r1", "r2", "r3", "r4"]) held.push(await mgr.acquire(`/${r}/a.cpp`, "cpp"));
    expect(await mgr.acquire("/r5/a.cpp", "cpp")).toBeNull();
    expect(warn).toHaveBeenCalledWith("[lsp] session cap reached for clangd, skipping /r5");

    // Idle, but younger than ten seconds: it stays and still counts.
    held[0]!.release();
    expect(await mgr.acquire("/r5/a.cpp", "cpp")).toBeNull();
    clock.advance(11_000);
    const fifth = await mgr.acquire("/r5/a.cpp", "cpp");
    expect(fifth?.session.root).toBe("/r5");
    await settle();
    expect(servers[0].methods()).toContain("shutdown");
    expect(servers).toHaveLength(5);
    warn.mockRestore();
  });
});

describe("crashes", () => {
  it("restarts after 2 s and 10 s, gives up at the third crash within five minutes, and Restart clears it", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    const gen = () => useLsp.getState().generations.clangd ?? 0;
    const s1 = await mgr.acquire("/p/a.cpp", "cpp");
    const g0 = gen();
    servers[0].exit({ stderrTail: "x".repeat(400) + "segfault" });
    expect(toastTexts()[0]).toBe(`C/C++ language server exited: ${("x".repeat(400) + "segfault").slice(-300)}`);
    clock.advance(1_999);
    expect(gen()).toBe(g0);
    clock.advance(1);
    expect(gen()).toBe(g0 + 1);
    expect(s1!.session.closing).toBe(true);

    await mgr.acquire("/p/a.cpp", "cpp");
    servers[1].exit();
    clock.advance(9_999);
    expect(gen()).toBe(g0 + 1);
    clock.advance(1);
    expect(gen()).toBe(g0 + 2);

    await mgr.acquire("/p/a.cpp", "cpp");
    servers[2].exit();
    expect(toastTexts().at(-1)).toBe("C/C++ language server keeps crashing: Giving up for this workspace.");
    expect(failedAt("/p")).toBe("The server kept crashing.");
    clock.advance(60_000);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(servers).toHaveLength(3);

    mgr.restart("clangd");
    expect(failedAt("/p")).toBeUndefined();
    expect(await mgr.acquire("/p/a.cpp", "cpp")).not.toBeNull();
    expect(servers).toHaveLength(4);
  });

  it("crashes older than five minutes do not count", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    for (let i = 0; i < 2; i++) {
      await mgr.acquire("/p/a.cpp", "cpp");
      servers[i].exit();
      clock.advance(31_000);
    }
    clock.advance(300_000);
    await mgr.acquire("/p/a.cpp", "cpp");
    servers[2].exit();
    expect(failedAt("/p")).toBeUndefined();
  });

  it("a server stopped by the memory watchdog is not restarted and keeps its reason", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    await mgr.acquire("/p/a.cpp", "cpp");
    const g = useLsp.getState().generations.clangd ?? 0;
    servers[0].exit({ reason: "Killed after exceeding the 3072 MB memory budget (3100 MB resident)." });
    expect(failedAt("/p")).toBe("Killed after exceeding the 3072 MB memory budget (3100 MB resident).");
    expect(toastTexts()).toEqual(["C/C++ language server stopped: Killed after exceeding the 3072 MB memory budget (3100 MB resident)."]);
    clock.advance(60_000);
    expect(useLsp.getState().generations.clangd ?? 0).toBe(g);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
  });

  it("a server that fails to start says so once, for every editor waiting, and is tried again only by Restart", async () => {
    const { env } = fakeEnv();
    let spawns = 0;
    env.spawn = async () => {
      spawns++;
      throw "lsp: cwd is outside the authorized workspace: /p";
    };
    const mgr = new SessionManager(env);
    const gen = useLsp.getState().generations.clangd ?? 0;
    expect(await Promise.all([mgr.acquire("/p/a.cpp", "cpp"), mgr.acquire("/p/b.cpp", "cpp"), mgr.acquire("/p/c.cpp", "cpp")])).toEqual([null, null, null]);
    clock.advance(60_000);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(spawns).toBe(1);
    expect(toastTexts()).toEqual(["C/C++ language server failed to start: lsp: cwd is outside the authorized workspace: /p"]);
    expect(useLsp.getState()).toMatchObject({ sessions: {}, failed: { "clangd\u0000/p": "lsp: cwd is outside the authorized workspace: /p" } });
    expect(useLsp.getState().generations.clangd ?? 0).toBe(gen);
    mgr.restart("clangd");
    await mgr.acquire("/p/a.cpp", "cpp");
    expect(spawns).toBe(2);
  });

  it.each([
    ["answers initialize with an error", "error", 0, "initialize: no compilation database"],
    ["never answers initialize", "silent", 30_000, "Request initialize timed out"],
  ] as const)("a server that %s is stopped, its editors let go, and the chip's reason says why", async (_n, how, wait, reason) => {
    const { env, servers, ctl } = fakeEnv();
    ctl.initialize = how;
    const mgr = new SessionManager(env);
    vi.spyOn(console, "error").mockImplementation(() => {});
    // An error may come before the acquire answers, which then gives nothing; else the editor's
    // wait for the server ends with the failure.
    const got = await mgr.acquire("/p/a.cpp", "cpp");
    const ready = got
      ? got.session.client.whenReady().then(
          () => "ready",
          (e: Error) => e.message,
        )
      : Promise.resolve(reason);
    clock.advance(wait);
    await settle();
    expect(await ready).toBe(reason);
    expect(servers[0].closed).toBe(true);
    expect(useLsp.getState()).toMatchObject({ sessions: {}, failed: { "clangd\u0000/p": reason } });
    expect(toastTexts()).toEqual([`C/C++ language server failed to start: ${reason}`]);
    clock.advance(60_000);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(servers).toHaveLength(1);
  });

  it("a root given up on keeps its reason after another root's server started", async () => {
    const { env, ctl } = fakeEnv();
    ctl.initialize = "error";
    vi.spyOn(console, "error").mockImplementation(() => {});
    const mgr = new SessionManager(env);
    await mgr.acquire("/p/a.cpp", "cpp");
    await settle();
    ctl.initialize = "answer";
    await mgr.acquire("/q/a.cpp", "cpp");
    await settle();
    expect(failedAt("/p")).toBe("initialize: no compilation database");
    expect(failedAt("/q")).toBeUndefined();
    expect(await mgr.acquire("/p/b.cpp", "cpp")).toBeNull();
    expect(unavailable("/p/b.cpp")).toBe("initialize: no compilation database");
  });

  it("the chip reads the innermost root that holds the file: a nested root's stop is not hidden by the outer root's server", () => {
    useLsp.setState({
      sessions: { "clangd\u0000/p": { key: "clangd\u0000/p", presetId: "clangd", root: "/p", status: "running" } },
      failed: { "clangd\u0000/p/n": "crashed", "clangd\u0000/pn": "other" },
    });
    expect(rootStateOf(useLsp.getState(), "clangd", "/p/n/c.cpp")).toEqual({ failed: "crashed" });
    expect(rootStateOf(useLsp.getState(), "clangd", "/p/a.cpp")).toEqual({ status: "running" });
    expect(rootStateOf(useLsp.getState(), "clangd", "/pn/a.cpp")).toEqual({ failed: "other" });
    expect(rootStateOf(useLsp.getState(), "other", "/p/a.cpp")).toEqual({});
  });

  it("a server that exits before it answered initialize is not restarted", async () => {
    const { env, servers, ctl } = fakeEnv();
    ctl.initialize = "silent";
    vi.spyOn(console, "error").mockImplementation(() => {});
    const mgr = new SessionManager(env);
    await mgr.acquire("/p/a.cpp", "cpp");
    servers[0].exit({ code: 1, stderrTail: "error: toolchain 'evil' is not installed" });
    for (let i = 0; i < 5; i++) clock.advance(30_000);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(servers).toHaveLength(1);
    expect(toastTexts()).toEqual(["C/C++ language server failed to start: error: toolchain 'evil' is not installed"]);
    expect(failedAt("/p")).toBe("error: toolchain 'evil' is not installed");
  });
});

describe("asking before a server starts in a folder", () => {
  it("asks once per folder, remembers a yes, and starts nothing after a no until Restart", async () => {
    const f = fakeEnv();
    let answer = true;
    f.ctl.ask = async () => answer;
    const mgr = new SessionManager(f.env);
    const [a, b] = await Promise.all([mgr.acquire("/p/a.cpp", "cpp"), mgr.acquire("/p/b.cpp", "cpp")]);
    expect(a?.session).toBe(b?.session);
    expect(f.ctl.asked).toEqual(["clangd /p"]);
    // Remembered beyond this session and this page.
    a!.release();
    b!.release();
    clock.advance(IDLE_SHUTDOWN);
    await settle();
    expect(await new SessionManager(f.env).acquire("/p/a.cpp", "cpp")).not.toBeNull();
    expect(f.ctl.asked).toEqual(["clangd /p"]);

    answer = false;
    expect(await mgr.acquire("/q/a.cpp", "cpp")).toBeNull();
    expect(await mgr.acquire("/q/b.cpp", "cpp")).toBeNull();
    expect(f.ctl.asked).toEqual(["clangd /p", "clangd /q"]);
    expect(f.servers.map((s) => s.root)).toEqual(["/p", "/p"]);
    expect(unavailable("/q/b.cpp")).toBe("Not started: clangd was not allowed to run in /q.");
    answer = true;
    mgr.restart("clangd");
    expect(await mgr.acquire("/q/a.cpp", "cpp")).not.toBeNull();
    expect(f.ctl.asked).toEqual(["clangd /p", "clangd /q", "clangd /q"]);
  });

  it("two servers of one program in one folder share one question", async () => {
    const f = fakeEnv();
    let yes = (_: boolean) => {};
    f.ctl.ask = () => new Promise((r) => (yes = r));
    f.env.custom = () => [{ id: "second", name: "Second", command: "clangd", args: [], languages: { cl: "cl" }, rootMarkers: [] }];
    f.activation.second = "enabled";
    const mgr = new SessionManager(f.env);
    const both = Promise.all([mgr.acquire("/p/a.cpp", "cpp"), mgr.acquire("/p/b.cl", "cl")]);
    await settle();
    yes(true);
    expect((await both).map((a) => a?.session.preset.id)).toEqual(["clangd", "second"]);
    expect(f.ctl.asked).toEqual(["clangd /p"]);
  });
});

describe("why an enabled server has no session", () => {
  it.each([
    ["no command", (f: ReturnType<typeof fakeEnv>) => (f.env.detect = async () => null), "Vorn found no clangd on your PATH."],
    ["no root", (f: ReturnType<typeof fakeEnv>) => (f.env.resolveRoot = async () => null), "No project root: add compile_commands.json, CMakeLists.txt, Makefile or .clangd"],
    [
      "a root above the workspace",
      (f: ReturnType<typeof fakeEnv>) => (f.env.resolveRoot = async () => Promise.reject("lsp: project root /home/x is outside the workspace's folders")),
      "lsp: project root /home/x is outside the workspace's folders",
    ],
  ])("%s", async (_n, change, reason) => {
    const f = fakeEnv();
    change(f);
    expect(await new SessionManager(f.env).acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(unavailable("/p/a.cpp")).toBe(reason);
    expect(f.servers).toHaveLength(0);
  });

  it("the cap, until a session ends", async () => {
    const f = fakeEnv();
    const mgr = new SessionManager(f.env);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const r of ["r1", "r2", "r3", "r4"]) await mgr.acquire(`/${r}/a.cpp`, "cpp");
    expect(await mgr.acquire("/r5/a.cpp", "cpp")).toBeNull();
    expect(unavailable("/r5/a.cpp")).toBe(
      "4 C/C++ language servers are running for other projects already; close the files of one to start one here.",
    );
    f.servers[0].exit();
    clock.advance(2_000);
    expect(await mgr.acquire("/r5/a.cpp", "cpp")).not.toBeNull();
    expect(unavailable("/r5/a.cpp")).toBeUndefined();
  });
});

describe("a change of activation", () => {
  it("attaches anew only the editors whose server it changed", async () => {
    const f = fakeEnv();
    delete f.activation.clangd;
    Object.assign(f.activation, { clangd: "enabled", pyright: "enabled" });
    const mgr = new SessionManager(f.env);
    const hooks = editorHooks(mgr);
    const views: EditorView[] = [];
    const attach = (path: string, languageKey: string) => {
      const slot = new Compartment();
      const view = new EditorView({ state: EditorState.create({ doc: "x", extensions: slot.of([]) }), parent: document.body });
      views.push(view);
      return hooks.attach({ tabId: views.length, path, languageKey, view, install: (ext) => view.dispatch({ effects: slot.reconfigure(ext) }) });
    };
    const offs = [attach("/p/a.cpp", "cpp"), attach("/p/a.py", "py")];
    await settle();
    const opens = () => f.servers.map((s) => s.received.filter((m) => m.method === "textDocument/didOpen" || m.method === "textDocument/didClose").length);
    const before = opens();
    expect(f.servers).toHaveLength(2);

    // Another preset of another language: nothing attaches anew.
    f.activation.gopls = "enabled";
    mgr.activationChanged();
    await settle();
    expect(opens()).toEqual(before);

    // Dismissing the Python server: only the Python editor lets go of its server.
    f.activation.pyright = "dismissed";
    mgr.activationChanged();
    await settle();
    expect(f.servers[0].received.filter((m) => m.method === "textDocument/didClose")).toHaveLength(0);
    expect(f.servers[1].methods()).toContain("shutdown");
    offs.forEach((off) => off());
    views.forEach((v) => v.destroy());
  });
});

describe("what acquires a server", () => {
  it("needs the local environment, an enabled preset, a found command and a root", async () => {
    const cases: [string, (e: ReturnType<typeof fakeEnv>) => void][] = [
      ["wsl", (f) => (f.env.local = () => false)],
      ["undecided", (f) => delete f.activation.clangd],
      ["dismissed", (f) => (f.activation.clangd = "dismissed")],
      ["not found", (f) => (f.env.detect = async () => null)],
      ["detect fails", (f) => (f.env.detect = async () => Promise.reject("boom"))],
      ["no root", (f) => (f.env.resolveRoot = async () => null)],
    ];
    for (const [name, change] of cases) {
      useLsp.setState({ detected: {} });
      const f = fakeEnv();
      change(f);
      expect(await new SessionManager(f.env).acquire("/p/a.cpp", "cpp"), name).toBeNull();
      expect(f.servers, name).toHaveLength(0);
    }
  });

  it("a preset without root markers looks for .git", async () => {
    const f = fakeEnv();
    const asked: string[][] = [];
    f.env.resolveRoot = async (_p, markers) => (asked.push(markers), "/p");
    f.env.custom = () => [{ id: "mine", name: "Mine", command: "mine-ls", args: [], languages: { zz: "zz" }, rootMarkers: [] }];
    f.activation.mine = "enabled";
    await new SessionManager(f.env).acquire("/p/a.zz", "zz");
    expect(asked).toEqual([[".git"]]);
  });
});

describe("requests from the server", () => {
  it.each([
    ["workspace/configuration", { items: [{}, {}] }, { result: [null, null] }],
    ["client/registerCapability", {}, { result: null }],
    ["window/workDoneProgress/create", {}, { result: null }],
    ["workspace/workspaceFolders", undefined, { result: null }],
    ["custom/thing", {}, { error: { code: -32601, message: "unhandled method custom/thing" } }],
  ])("%s", (method, params, answer) => {
    expect(answerServerRequest({ id: 9, method, params })).toEqual({ jsonrpc: "2.0", id: 9, ...answer });
  });
});
