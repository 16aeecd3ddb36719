import { join } from "node:path";

import { beforeEach, describe, expect, it } from "vitest";

import * as calls from "../src/frame/calls";
import { readBackendCommands } from "./contract/backend-commands";
import { readCallTable } from "./contract/call-table";
import { installMemoryBridge, type MemoryBridge } from "./memory-bridge";

const WSL = { kind: "wsl", distro: "Debian" } as const;

let bridge: MemoryBridge;
beforeEach(() => {
  bridge = installMemoryBridge();
  calls.setWorkspaceSource(() => WSL);
});

// The call table against the back end's command tables and their decoders, both read as source.
describe("the call table and the back end agree", () => {
  const backend = readBackendCommands(join(process.cwd(), "../src"));
  const front = readCallTable(join(process.cwd(), "src/frame/calls.ts"));
  // The front end never calls these; every other command has its operation.
  const NEVER_CALLED = ["ai_http_request", "wsl_default_distro"];

  it("reads both sides", () => {
    expect(backend.size).toBeGreaterThan(70);
    expect(front.length).toBeGreaterThan(70);
  });

  it("every operation names a command of the back end, and every command has an operation", () => {
    expect(front.filter((c) => !backend.has(c.command)).map((c) => `${c.operation}: ${c.command}`)).toEqual([]);
    const called = new Set(front.map((c) => c.command));
    expect([...backend.keys()].filter((n) => !called.has(n) && !NEVER_CALLED.includes(n))).toEqual([]);
    expect(NEVER_CALLED.filter((n) => called.has(n))).toEqual([]);
  });

  it("each operation sends only keys its command decodes, and every key it requires", () => {
    const faults: string[] = [];
    for (const c of front) {
      const b = backend.get(c.command);
      if (!b) continue;
      for (const k of c.keys) if (!b.args.has(k)) faults.push(`${c.operation} sends \`${k}\`, which ${c.command} never reads`);
      for (const [k, required] of b.args) {
        if (c.keys.has(k)) continue;
        if (required) faults.push(`${c.operation} leaves out \`${k}\`, which ${c.command} requires`);
        else if (k === "workspace") faults.push(`${c.operation} sends no workspace, so ${c.command} acts on the local machine in any space`);
      }
      if (c.raw !== b.raw) faults.push(`${c.operation}: ${c.command} ${b.raw ? "takes" : "does not take"} a raw body`);
      const headers = (set: Set<string>) => [...set].sort().join(",");
      if (headers(c.headers) !== headers(b.headers)) faults.push(`${c.operation} sends headers [${headers(c.headers)}], ${c.command} reads [${headers(b.headers)}]`);
    }
    expect(faults).toEqual([]);
  });
});

describe("calls", () => {
  it("send absent optional values as null", async () => {
    await calls.readFile("/a");
    expect(bridge.last().args).toStrictEqual({ path: "/a", force: null, workspace: WSL });
    await calls.gitRemoteUrl("/r");
    expect(bridge.last().args).toStrictEqual({ repoRoot: "/r", name: null, workspace: WSL });
  });

  it("reads the workspace at the moment of each call", async () => {
    let env: calls.WorkspaceEnv | null = null;
    calls.setWorkspaceSource(() => env);
    await calls.stat("/a");
    env = { kind: "wsl", distro: "Ubuntu" };
    await calls.stat("/a");
    expect(bridge.calls.map((c) => c.args?.workspace)).toStrictEqual([null, { kind: "wsl", distro: "Ubuntu" }]);
  });

  it("sends terminal input as the raw body with the session id in a header", async () => {
    await calls.ptyWrite(7, "é\x1b[A");
    const c = bridge.last();
    expect(c.command).toBe("pty_write");
    expect(c.args).toBeNull();
    expect(c.headers["x-pty-id"]).toBe("7");
    expect(Array.from(c.body)).toStrictEqual([0xc3, 0xa9, 0x1b, 0x5b, 0x41]);
  });

  it("passes answers through and rejects with the back end's text unchanged", async () => {
    bridge.on("git_resolve_repo", () => ({ repoRoot: "/r", branch: "main", upstream: null, isDetached: false }));
    bridge.on("git_status", () => Promise.reject("git status failed: fatal: not a git repository"));
    await expect(calls.gitResolveRepo("/r")).resolves.toMatchObject({ branch: "main" });
    await expect(calls.gitStatus("/r")).rejects.toBe("git status failed: fatal: not a git repository");
  });
});

// Paths from the back end and the desktop keep a "\" on Linux: it is a character of a file name.
describe("paths with a backslash in a name", () => {
  it("the launch folder and document addresses keep it", async () => {
    const { prepareMainWindow } = await import("../src/frame/startup");
    const { pathToUri, uriToPath } = await import("../src/lsp/uri");
    bridge.on("get_launch_dir", () => "/w/odd\\dir");
    expect(await prepareMainWindow()).toBe("/w/odd\\dir");
    expect(pathToUri("/w/a\\b.ts")).toBe("file:///w/a%5Cb.ts");
    expect(uriToPath(pathToUri("/w/a\\b.ts"))).toBe("/w/a\\b.ts");
  });
});
