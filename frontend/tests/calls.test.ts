import { beforeEach, describe, expect, it } from "vitest";

import { Channel } from "../src/frame/bridge";
import * as calls from "../src/frame/calls";
import { installMemoryBridge, type MemoryBridge } from "./memory-bridge";

const WSL = { kind: "wsl", distro: "Debian" } as const;

let bridge: MemoryBridge;
beforeEach(() => {
  bridge = installMemoryBridge();
  calls.setWorkspaceSource(() => WSL);
});

// [what the caller does, the command sent, the exact arguments sent]. `workspace` is the active
// space's environment wherever the call names files, git or shells.
type Case = [string, () => Promise<unknown>, string, Record<string, unknown>];
const onData = new Channel<Uint8Array>();
const onExit = new Channel<number | null>();
const onMessage = new Channel<unknown>();
const onEvent = new Channel<unknown>();
const onLspExit = new Channel<unknown>();
const cases: Case[] = [
  ["getLaunchDir", () => calls.getLaunchDir(), "get_launch_dir", {}],
  ["getLaunchFiles", () => calls.getLaunchFiles(), "get_launch_files", {}],
  ["openSettingsWindow()", () => calls.openSettingsWindow(), "open_settings_window", { tab: null }],
  ["openSettingsWindow(tab)", () => calls.openSettingsWindow("models"), "open_settings_window", { tab: "models" }],
  ["workspaceCurrentDir", () => calls.workspaceCurrentDir(), "workspace_current_dir", {}],
  ["workspaceAuthorize", () => calls.workspaceAuthorize("/p"), "workspace_authorize", { path: "/p", workspace: WSL }],
  ["wslListDistros", () => calls.wslListDistros(), "wsl_list_distros", {}],
  ["wslHome", () => calls.wslHome("Debian"), "wsl_home", { distro: "Debian" }],
  [
    "ptyOpen",
    () => calls.ptyOpen({ cols: 80, rows: 24, blocks: true, onData, onExit }),
    "pty_open",
    { cols: 80, rows: 24, cwd: null, blocks: true, shell: null, onData: onData.toJSON(), onExit: onExit.toJSON(), workspace: WSL },
  ],
  ["ptyResize", () => calls.ptyResize(3, 100, 30), "pty_resize", { id: 3, cols: 100, rows: 30 }],
  ["ptyClose", () => calls.ptyClose(3), "pty_close", { id: 3 }],
  ["ptyCloseAll", () => calls.ptyCloseAll(), "pty_close_all", {}],
  ["ptyHasForegroundJob", () => calls.ptyHasForegroundJob(3), "pty_has_foreground_job", { id: 3 }],
  ["ptyHasForegroundProcess", () => calls.ptyHasForegroundProcess(3), "pty_has_foreground_process", { id: 3 }],
  ["ptyShellName", () => calls.ptyShellName(), "pty_shell_name", {}],
  ["ptyListShells", () => calls.ptyListShells(), "pty_list_shells", {}],
  ["runCommand", () => calls.runCommand("ls"), "shell_run_command", { command: "ls", cwd: null, timeoutSecs: null, workspace: WSL }],
  ["shellSessionOpen", () => calls.shellSessionOpen(), "shell_session_open", { cwd: null, workspace: WSL }],
  [
    "shellSessionRun",
    () => calls.shellSessionRun(2, "pwd", "/w", 5),
    "shell_session_run",
    { id: 2, command: "pwd", cwd: "/w", timeoutSecs: 5, workspace: WSL },
  ],
  ["shellSessionClose", () => calls.shellSessionClose(2), "shell_session_close", { id: 2 }],
  ["shellBgSpawn", () => calls.shellBgSpawn("make"), "shell_bg_spawn", { command: "make", cwd: null, workspace: WSL }],
  ["shellBgLogs", () => calls.shellBgLogs(4), "shell_bg_logs", { handle: 4, sinceOffset: null }],
  ["shellBgKill", () => calls.shellBgKill(4), "shell_bg_kill", { handle: 4 }],
  ["shellBgList", () => calls.shellBgList(), "shell_bg_list", {}],
  ["historySuggest", () => calls.historySuggest("gi"), "history_suggest", { line: "gi" }],
  ["historyCommands", () => calls.historyCommands("g"), "history_commands", { prefix: "g", limit: 50 }],
  ["historyList", () => calls.historyList("x"), "history_list", { query: "x", limit: 200 }],
  ["historyList(60)", () => calls.historyList("x", 60), "history_list", { query: "x", limit: 60 }],
  ["historyRecord", () => calls.historyRecord("ls"), "history_record", { command: "ls" }],
  ["agentHooksStatus", () => calls.agentHooksStatus("codex"), "agent_hooks_status", { agent: "codex" }],
  ["agentEnableHooks", () => calls.agentEnableHooks("codex"), "agent_enable_hooks", { agent: "codex" }],
  ["readFile", () => calls.readFile("/a"), "fs_read_file", { path: "/a", force: null, workspace: WSL }],
  ["writeFile", () => calls.writeFile("/a", "x"), "fs_write_file", { path: "/a", content: "x", source: null, workspace: WSL }],
  ["stat", () => calls.stat("/a"), "fs_stat", { path: "/a", workspace: WSL }],
  ["canonicalize", () => calls.canonicalize("/a"), "fs_canonicalize", { path: "/a", workspace: WSL }],
  ["createFile", () => calls.createFile("/a"), "fs_create_file", { path: "/a", workspace: WSL }],
  ["createDir", () => calls.createDir("/a"), "fs_create_dir", { path: "/a", workspace: WSL }],
  ["deletePath", () => calls.deletePath("/a"), "fs_delete", { path: "/a", workspace: WSL }],
  ["renamePath", () => calls.renamePath("/a", "/b"), "fs_rename", { from: "/a", to: "/b", workspace: WSL }],
  ["copyPaths", () => calls.copyPaths(["/a"], "/d"), "fs_copy", { sources: ["/a"], destDir: "/d", workspace: WSL }],
  ["readDir", () => calls.readDir("/d"), "fs_read_dir", { path: "/d", showHidden: false, gitDecorations: null, workspace: WSL }],
  ["listSubdirs", () => calls.listSubdirs("/d"), "list_subdirs", { path: "/d", showHidden: false, workspace: WSL }],
  ["searchFiles", () => calls.searchFiles("/r", "q"), "fs_search", { root: "/r", query: "q", limit: 200, showHidden: false, workspace: WSL }],
  ["grepInteractive", () => calls.grepInteractive("p", "/r"), "fs_grep_interactive", { pattern: "p", root: "/r", maxResults: 80, workspace: WSL }],
  [
    "grep",
    () => calls.grep("p", "/r"),
    "fs_grep",
    { pattern: "p", root: "/r", glob: null, caseInsensitive: null, maxResults: null, workspace: WSL },
  ],
  ["glob", () => calls.glob("*.ts", "/r"), "fs_glob", { pattern: "*.ts", root: "/r", maxResults: null, workspace: WSL }],
  ["listFiles", () => calls.listFiles("/r"), "fs_list_files", { root: "/r", workspace: WSL }],
  ["watchAdd", () => calls.watchAdd(["/r"]), "fs_watch_add", { paths: ["/r"], workspace: WSL }],
  ["watchRemove", () => calls.watchRemove(["/r"]), "fs_watch_remove", { paths: ["/r"], workspace: WSL }],
  ["gitResolveRepo", () => calls.gitResolveRepo("/r"), "git_resolve_repo", { cwd: "/r", workspace: WSL }],
  ["gitPanelSnapshot", () => calls.gitPanelSnapshot("/r"), "git_panel_snapshot", { cwd: "/r", workspace: WSL }],
  ["gitStatus", () => calls.gitStatus("/r"), "git_status", { repoRoot: "/r", workspace: WSL }],
  ["gitDiff", () => calls.gitDiff("/r", null, true), "git_diff", { repoRoot: "/r", path: null, staged: true, workspace: WSL }],
  [
    "gitDiffContent",
    () => calls.gitDiffContent("/r", "a", false),
    "git_diff_content",
    { repoRoot: "/r", path: "a", staged: false, originalPath: null, workspace: WSL },
  ],
  ["gitStage", () => calls.gitStage("/r", ["a"]), "git_stage", { repoRoot: "/r", paths: ["a"], workspace: WSL }],
  ["gitUnstage", () => calls.gitUnstage("/r", ["a"]), "git_unstage", { repoRoot: "/r", paths: ["a"], workspace: WSL }],
  [
    "gitDiscard",
    () => calls.gitDiscard("/r", [{ path: "a", untracked: true }]),
    "git_discard",
    { repoRoot: "/r", entries: [{ path: "a", untracked: true }], workspace: WSL },
  ],
  ["gitCommit", () => calls.gitCommit("/r", "m"), "git_commit", { repoRoot: "/r", message: "m", workspace: WSL }],
  ["gitFetch", () => calls.gitFetch("/r"), "git_fetch", { repoRoot: "/r", workspace: WSL }],
  ["gitPullFfOnly", () => calls.gitPullFfOnly("/r"), "git_pull_ff_only", { repoRoot: "/r", workspace: WSL }],
  ["gitPush", () => calls.gitPush("/r"), "git_push", { repoRoot: "/r", workspace: WSL }],
  ["gitListBranches", () => calls.gitListBranches("/r"), "git_list_branches", { repoRoot: "/r", workspace: WSL }],
  ["gitCheckoutBranch", () => calls.gitCheckoutBranch("/r", "b"), "git_checkout_branch", { repoRoot: "/r", branch: "b", workspace: WSL }],
  ["gitLog", () => calls.gitLog("/r", 50), "git_log", { repoRoot: "/r", limit: 50, beforeSha: null, workspace: WSL }],
  ["gitCommitFiles", () => calls.gitCommitFiles("/r", "abc"), "git_commit_files", { repoRoot: "/r", sha: "abc", workspace: WSL }],
  [
    "gitCommitFileDiff",
    () => calls.gitCommitFileDiff("/r", "abc", "a"),
    "git_commit_file_diff",
    { repoRoot: "/r", sha: "abc", path: "a", originalPath: null, workspace: WSL },
  ],
  ["gitRemoteUrl", () => calls.gitRemoteUrl("/r"), "git_remote_url", { repoRoot: "/r", name: null, workspace: WSL }],
  ["gitShowCommit", () => calls.gitShowCommit("/r", "abc"), "git_show_commit", { repoRoot: "/r", sha: "abc", workspace: WSL }],
  ["lspDetect", () => calls.lspDetect("clangd"), "lsp_detect", { command: "clangd" }],
  ["lspResolveRoot", () => calls.lspResolveRoot("/r/a.c", [".git"]), "lsp_resolve_root", { path: "/r/a.c", markers: [".git"] }],
  ["lspHostPid", () => calls.lspHostPid(), "lsp_host_pid", {}],
  [
    "lspSpawn",
    () => calls.lspSpawn({ command: "clangd", args: [], root: "/r", onMessage, onExit: onLspExit }),
    "lsp_spawn",
    { command: "clangd", args: [], env: null, root: "/r", maxRssMb: null, onMessage: onMessage.toJSON(), onExit: onLspExit.toJSON(), workspace: WSL },
  ],
  ["lspSend", () => calls.lspSend(1, "{}"), "lsp_send", { id: 1, message: "{}" }],
  ["lspKill", () => calls.lspKill(1), "lsp_kill", { id: 1 }],
  [
    "aiHttpStream",
    () => calls.aiHttpStream({ url: "http://127.0.0.1:1/v1", method: "POST", body: new Uint8Array([123, 125]), onEvent }),
    "ai_http_stream",
    { url: "http://127.0.0.1:1/v1", method: "POST", headers: null, body: [123, 125], allowPrivateNetwork: true, onEvent: onEvent.toJSON() },
  ],
  ["lmPing", () => calls.lmPing("http://127.0.0.1:1/v1"), "lm_ping", { baseUrl: "http://127.0.0.1:1/v1" }],
  ["secretsGet", () => calls.secretsGet("vorn-ai", "openai"), "secrets_get", { service: "vorn-ai", account: "openai" }],
  ["secretsSet", () => calls.secretsSet("vorn-ai", "openai", "k"), "secrets_set", { service: "vorn-ai", account: "openai", password: "k" }],
  ["secretsDelete", () => calls.secretsDelete("vorn-ai", "openai"), "secrets_delete", { service: "vorn-ai", account: "openai" }],
  ["secretsGetAll", () => calls.secretsGetAll("vorn-ai", ["a", "b"]), "secrets_get_all", { service: "vorn-ai", accounts: ["a", "b"] }],
];

describe("the call table", () => {
  it.each(cases)("%s sends its arguments by name", async (_name, run, command, args) => {
    await run();
    const c = bridge.last();
    expect(c.command).toBe(command);
    expect(c.args).toStrictEqual(args);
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
