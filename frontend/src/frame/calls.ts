// The one table of back-end calls. Every front-end area reaches the back end through these
// operations: each names its command's arguments exactly as sent, fills in the workspace of the
// active space at the moment of the call, and sends absent optional values as null.
import { Channel, invoke, invokeRaw } from "./bridge";

export type WorkspaceEnv = { kind: "local" } | { kind: "wsl"; distro: string };

let workspaceSource: () => WorkspaceEnv | null = () => null;

// The spaces store installs the reader of the active space's environment; null means local.
export function setWorkspaceSource(source: () => WorkspaceEnv | null): void {
  workspaceSource = source;
}

// The environment of the active space now (null: local), for calls outside this table.
export const currentWorkspace = () => workspaceSource();

const opt = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

// A call whose arguments carry the workspace, read now.
const withEnv = <T>(command: string, args: Record<string, unknown>) =>
  invoke<T>(command, { ...args, workspace: workspaceSource() });

// ---- answers (only what callers use; the owning areas refine them)

export interface WslDistro {
  name: string;
  default: boolean;
  running: boolean;
}
export interface ShellEntry {
  name: string;
  path: string;
  integrated: boolean;
}
export interface CommandResult {
  stdout: string;
  stderr: string;
  exit_code: number | null;
  timed_out: boolean;
}
export type FileRead =
  | { kind: "text"; content: string; size: number; mtime: number }
  | { kind: "binary"; size: number }
  | { kind: "toolarge"; size: number; limit: number };
// A read asked for the canonical form only: a path that is not its own canonical form is not read.
export type CanonicalFileRead = FileRead | { kind: "canonical"; path: string };
export interface FileStat {
  size: number;
  mtime: number;
  kind: "file" | "dir" | "symlink";
}
export interface DirEntry {
  name: string;
  kind: "file" | "dir" | "symlink";
  size: number;
  mtime: number;
  gitignored?: boolean;
}
export interface SearchHit {
  path: string;
  rel: string;
  name: string;
  is_dir: boolean;
}
export interface LineHit {
  path: string;
  rel: string;
  line: number;
  text: string;
}
export interface RepoInfo {
  repoRoot: string;
  branch: string | null;
  upstream: string | null;
  isDetached: boolean;
}
export interface DiscardEntry {
  path: string;
  untracked: boolean;
}

// ---- launch values, settings window, workspaces, WSL

export const getLaunchDir = () => invoke<string | null>("get_launch_dir");
export const getLaunchFiles = () => invoke<string[]>("get_launch_files");
export const openSettingsWindow = (tab?: string) => invoke<void>("open_settings_window", { tab: opt(tab) });
export const workspaceCurrentDir = () => invoke<string>("workspace_current_dir");
export const workspaceAuthorize = (path: string) => withEnv<string>("workspace_authorize", { path });
export const wslListDistros = () => invoke<WslDistro[]>("wsl_list_distros");
export const wslHome = (distro: string) => invoke<string>("wsl_home", { distro });

// ---- terminals

export const ptyOpen = (o: {
  cols: number;
  rows: number;
  cwd?: string | null;
  blocks: boolean;
  // A private terminal's shell keeps no history file.
  private?: boolean;
  shell?: string | null;
  markKey?: string;
  onData: Channel<Uint8Array>;
  onExit: Channel<number | null>;
}) =>
  withEnv<number>("pty_open", {
    cols: o.cols,
    rows: o.rows,
    cwd: opt(o.cwd),
    blocks: o.blocks,
    private: o.private ?? false,
    shell: opt(o.shell),
    markKey: opt(o.markKey),
    onData: o.onData,
    onExit: o.onExit,
  });
const utf8 = new TextEncoder();
export const ptyWrite = (id: number, data: string | Uint8Array) =>
  invokeRaw<void>("pty_write", typeof data === "string" ? utf8.encode(data) : data, { "x-pty-id": String(id) });
export const ptyResize = (id: number, cols: number, rows: number) => invoke<void>("pty_resize", { id, cols, rows });
export const ptyClose = (id: number) => invoke<void>("pty_close", { id });
export const ptyCloseAll = () => invoke<number>("pty_close_all");
export const ptyHasForegroundJob = (id: number) => invoke<boolean>("pty_has_foreground_job", { id });
export const ptyHasForegroundProcess = (id: number) => invoke<boolean>("pty_has_foreground_process", { id });
export const ptyShellName = () => invoke<string | null>("pty_shell_name");
export const ptyListShells = () => invoke<ShellEntry[]>("pty_list_shells");

// ---- one-shot commands, shell sessions, background jobs

export const runCommand = (command: string, cwd?: string | null, timeoutSecs?: number | null) =>
  withEnv<CommandResult>("shell_run_command", { command, cwd: opt(cwd), timeoutSecs: opt(timeoutSecs) });
export const shellSessionOpen = (cwd?: string | null) => withEnv<number>("shell_session_open", { cwd: opt(cwd) });
export const shellSessionRun = (id: number, command: string, cwd?: string | null, timeoutSecs?: number | null) =>
  withEnv<unknown>("shell_session_run", { id, command, cwd: opt(cwd), timeoutSecs: opt(timeoutSecs) });
export const shellSessionClose = (id: number) => invoke<void>("shell_session_close", { id });
export const shellBgSpawn = (command: string, cwd?: string | null) =>
  withEnv<number>("shell_bg_spawn", { command, cwd: opt(cwd) });
export const shellBgLogs = (handle: number, sinceOffset?: number | null) =>
  invoke<unknown>("shell_bg_logs", { handle, sinceOffset: opt(sinceOffset) });
export const shellBgKill = (handle: number) => invoke<void>("shell_bg_kill", { handle });
export const shellBgList = () => invoke<unknown[]>("shell_bg_list");

// ---- history and agent hooks

export const historySuggest = (line: string) => invoke<string | null>("history_suggest", { line });
export const historyCommands = (prefix: string, limit = 50) => invoke<string[]>("history_commands", { prefix, limit });
export const historyList = (query: string, limit = 200) => invoke<string[]>("history_list", { query, limit });
export const historyRecord = (command: string) => invoke<void>("history_record", { command });
export const agentHooksStatus = (agent: string) => invoke<boolean>("agent_hooks_status", { agent });
export const agentEnableHooks = (agent: string) => invoke<void>("agent_enable_hooks", { agent });

// ---- files

export const readFile = (path: string, force?: boolean) => withEnv<FileRead>("fs_read_file", { path, force: opt(force) });
export const readCanonicalFile = (path: string) => withEnv<CanonicalFileRead>("fs_read_file", { path, canonical: true });
export const writeFile = (path: string, content: string, source?: "editor" | "theme") =>
  withEnv<number>("fs_write_file", { path, content, source: opt(source) });
export const stat = (path: string) => withEnv<FileStat>("fs_stat", { path });
export const canonicalize = (path: string) => withEnv<string>("fs_canonicalize", { path });
export const createFile = (path: string) => withEnv<void>("fs_create_file", { path });
export const createDir = (path: string) => withEnv<void>("fs_create_dir", { path });
export const deletePath = (path: string) => withEnv<void>("fs_delete", { path });
export const renamePath = (from: string, to: string) => withEnv<void>("fs_rename", { from, to });
export const copyPaths = (sources: string[], destDir: string) => withEnv<void>("fs_copy", { sources, destDir });
export const readDir = (path: string, gitDecorations?: boolean, showHidden = false) =>
  withEnv<DirEntry[]>("fs_read_dir", { path, showHidden, gitDecorations: opt(gitDecorations) });
export const listSubdirs = (path: string, showHidden = false) => withEnv<string[]>("list_subdirs", { path, showHidden });
export const searchFiles = (root: string, query: string, limit = 200, showHidden = false) =>
  withEnv<{ hits: SearchHit[]; truncated: boolean }>("fs_search", { root, query, limit, showHidden });
export const grepInteractive = (pattern: string, root: string, maxResults = 80) =>
  withEnv<{ hits: LineHit[]; truncated: boolean; files_scanned: number }>("fs_grep_interactive", {
    pattern,
    root,
    maxResults,
  });
export const grep = (
  pattern: string,
  root: string,
  o: { glob?: string[]; caseInsensitive?: boolean; maxResults?: number } = {},
) =>
  withEnv<{ hits: LineHit[]; truncated: boolean; files_scanned: number }>("fs_grep", {
    pattern,
    root,
    glob: opt(o.glob),
    caseInsensitive: opt(o.caseInsensitive),
    maxResults: opt(o.maxResults),
  });
export const glob = (pattern: string, root: string, maxResults?: number) =>
  withEnv<{ hits: { path: string; rel: string }[]; truncated: boolean }>("fs_glob", {
    pattern,
    root,
    maxResults: opt(maxResults),
  });
export const listFiles = (root: string) => withEnv<{ files: string[]; truncated: boolean }>("fs_list_files", { root });
// Answers, for each path, the folder its change events will name, or null where none will come.
export const watchAdd = (paths: string[]) => withEnv<(string | null)[]>("fs_watch_add", { paths });
export const watchRemove = (paths: string[]) => withEnv<void>("fs_watch_remove", { paths });

// ---- git

export const gitResolveRepo = (cwd: string) => withEnv<RepoInfo | null>("git_resolve_repo", { cwd });
export const gitPanelSnapshot = (cwd: string) => withEnv<unknown>("git_panel_snapshot", { cwd });
export const gitStatus = (repoRoot: string) => withEnv<unknown>("git_status", { repoRoot });
export const gitDiff = (repoRoot: string, path: string | null, staged: boolean) =>
  withEnv<{ diffText: string; truncated: boolean }>("git_diff", { repoRoot, path, staged });
export const gitDiffContent = (repoRoot: string, path: string, staged: boolean, originalPath?: string | null) =>
  withEnv<unknown>("git_diff_content", { repoRoot, path, staged, originalPath: opt(originalPath) });
export const gitStage = (repoRoot: string, paths: string[]) => withEnv<void>("git_stage", { repoRoot, paths });
export const gitUnstage = (repoRoot: string, paths: string[]) => withEnv<void>("git_unstage", { repoRoot, paths });
export const gitDiscard = (repoRoot: string, entries: DiscardEntry[]) => withEnv<void>("git_discard", { repoRoot, entries });
export const gitCommit = (repoRoot: string, message: string) =>
  withEnv<{ commitSha: string; summary: string }>("git_commit", { repoRoot, message });
export const gitFetch = (repoRoot: string) => withEnv<void>("git_fetch", { repoRoot });
export const gitPullFfOnly = (repoRoot: string) => withEnv<void>("git_pull_ff_only", { repoRoot });
export const gitPush = (repoRoot: string) => withEnv<unknown>("git_push", { repoRoot });
export const gitListBranches = (repoRoot: string) => withEnv<unknown>("git_list_branches", { repoRoot });
export const gitCheckoutBranch = (repoRoot: string, branch: string) =>
  withEnv<void>("git_checkout_branch", { repoRoot, branch });
export const gitLog = (repoRoot: string, limit: number, beforeSha?: string | null) =>
  withEnv<unknown[]>("git_log", { repoRoot, limit, beforeSha: opt(beforeSha) });
export const gitCommitFiles = (repoRoot: string, sha: string) => withEnv<unknown[]>("git_commit_files", { repoRoot, sha });
export const gitCommitFileDiff = (repoRoot: string, sha: string, path: string, originalPath?: string | null) =>
  withEnv<unknown>("git_commit_file_diff", { repoRoot, sha, path, originalPath: opt(originalPath) });
export const gitRemoteUrl = (repoRoot: string, name?: string | null) =>
  withEnv<string>("git_remote_url", { repoRoot, name: opt(name) });
export const gitShowCommit = (repoRoot: string, sha: string) =>
  withEnv<{ diffText: string; truncated: boolean }>("git_show_commit", { repoRoot, sha });

// ---- language servers

export const lspDetect = (command: string) => invoke<string | null>("lsp_detect", { command });
export const lspResolveRoot = (path: string, markers: string[]) =>
  invoke<string | null>("lsp_resolve_root", { path, markers });
export const lspHostPid = () => invoke<number>("lsp_host_pid");
export const lspSpawn = (o: {
  command: string;
  args: string[];
  env?: Record<string, string> | null;
  root: string;
  maxRssMb?: number | null;
  onMessage: Channel<unknown>;
  onExit: Channel<unknown>;
}) =>
  withEnv<number>("lsp_spawn", {
    command: o.command,
    args: o.args,
    env: opt(o.env),
    root: o.root,
    maxRssMb: opt(o.maxRssMb),
    onMessage: o.onMessage,
    onExit: o.onExit,
  });
export const lspSend = (id: number, message: string) => invoke<void>("lsp_send", { id, message });
export const lspKill = (id: number) => invoke<void>("lsp_kill", { id });

// ---- AI endpoints and secrets

export const aiHttpStream = (o: {
  url: string;
  method: string;
  headers?: Record<string, string> | null;
  body?: Uint8Array | null;
  onEvent: Channel<unknown>;
}) =>
  invoke<void>("ai_http_stream", {
    url: o.url,
    method: o.method,
    headers: opt(o.headers),
    body: o.body ? Array.from(o.body) : null,
    allowPrivateNetwork: true,
    onEvent: o.onEvent,
  });
export const lmPing = (baseUrl: string) => invoke<number>("lm_ping", { baseUrl });
export const secretsGet = (service: string, account: string) =>
  invoke<string | null>("secrets_get", { service, account });
export const secretsSet = (service: string, account: string, password: string) =>
  invoke<void>("secrets_set", { service, account, password });
export const secretsDelete = (service: string, account: string) => invoke<void>("secrets_delete", { service, account });
export const secretsGetAll = (service: string, accounts: string[]) =>
  invoke<(string | null)[]>("secrets_get_all", { service, accounts });
