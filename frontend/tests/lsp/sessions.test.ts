// Sessions per server preset and project root: sharing, idle closing, the cap, crashes and restarts,
// with an in-page server and a clock that moves only when told to.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { SessionManager, useLsp } from "../../src/lsp/sessions";
import { answerServerRequest } from "../../src/lsp/transport";
import { useToasts } from "../../src/ui/toasts";
import { fakeEnv, settle } from "./fake-server";

let clock: ReturnType<typeof manualClock>;
beforeEach(() => {
  clock = manualClock(1_000_000);
  setClock(clock);
  useLsp.setState({ detected: {}, sessions: {}, failed: {}, generations: {} });
  useToasts.setState({ toasts: [] });
});
afterEach(() => setClock(null));

const toastTexts = () => useToasts.getState().toasts.map((t) => `${t.text}: ${t.description ?? ""}`);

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
    expect(useLsp.getState().failed.clangd).toBe("The server kept crashing.");
    clock.advance(60_000);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(servers).toHaveLength(3);

    mgr.restart("clangd");
    expect(useLsp.getState().failed.clangd).toBeUndefined();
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
    expect(useLsp.getState().failed.clangd).toBeUndefined();
  });

  it("a server stopped by the memory watchdog is not restarted and keeps its reason", async () => {
    const { env, servers } = fakeEnv();
    const mgr = new SessionManager(env);
    await mgr.acquire("/p/a.cpp", "cpp");
    const g = useLsp.getState().generations.clangd ?? 0;
    servers[0].exit({ reason: "Killed after exceeding the 3072 MB memory budget (3100 MB resident)." });
    expect(useLsp.getState().failed.clangd).toBe("Killed after exceeding the 3072 MB memory budget (3100 MB resident).");
    expect(toastTexts()).toEqual(["C/C++ language server stopped: Killed after exceeding the 3072 MB memory budget (3100 MB resident)."]);
    clock.advance(60_000);
    expect(useLsp.getState().generations.clangd ?? 0).toBe(g);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
  });

  it("a server that fails to start counts as a crash and says so", async () => {
    const { env } = fakeEnv();
    env.spawn = async () => {
      throw "no such program";
    };
    const mgr = new SessionManager(env);
    expect(await mgr.acquire("/p/a.cpp", "cpp")).toBeNull();
    expect(toastTexts()).toEqual(["C/C++ language server failed to start: no such program"]);
    expect(useLsp.getState().sessions).toEqual({});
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
