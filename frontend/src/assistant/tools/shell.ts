// The tools that run commands and read terminals: a shell session per chat and workspace that
// keeps its directory between runs, background jobs, a command suggested for the terminal, the
// active terminal's text (redacted), a local preview, and the session's todo list.
import { tool, type ToolSet } from "ai";
import { z } from "zod";

import { currentWorkspace, shellBgKill, shellBgList, shellBgLogs, shellBgSpawn, shellSessionOpen, shellSessionRun } from "../../frame/calls";
import { redactTerminalText } from "../../terminal";
import { setTodos, type Todo } from "../chat/todos";
import type { ToolContext } from "../loop/context";
import { errorText } from "./files";
import { checkCommand } from "./guards";

const OUTPUT_CHARS = 24_000;
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "0.0.0.0", "[::1]", "::1"]);

// Shell sessions by chat session and environment, for the page's life. A failed open is not kept:
// the next call tries again (the folder may be allowed by then).
const sessions = new Map<string, Promise<number>>();

const envKey = () => {
  const w = currentWorkspace();
  return w && w.kind === "wsl" ? `wsl:${w.distro}` : "local";
};

async function bashRun(command: string, timeout: number | undefined, ctx: ToolContext) {
  const refused = checkCommand(command);
  if (refused) return { error: refused };
  const sid = ctx.getSessionId();
  if (!sid) return { error: "no active chat session" };
  const key = `${sid}:${envKey()}`;
  let open = sessions.get(key);
  if (!open) {
    const opening = shellSessionOpen(ctx.getCwd());
    opening.catch(() => {
      if (sessions.get(key) === opening) sessions.delete(key);
    });
    sessions.set(key, (open = opening));
  }
  try {
    const id = await open;
    const r = (await shellSessionRun(id, command, ctx.getCwd(), timeout)) as Record<string, unknown>;
    return { command, stdout: r.stdout, stderr: r.stderr, exit_code: r.exit_code, timed_out: r.timed_out, truncated: r.truncated, cwd_after: r.cwd_after };
  } catch (e) {
    return { error: errorText(e) };
  }
}

function terminalOutput(lines: number, ctx: ToolContext) {
  if (ctx.isActiveTerminalPrivate()) {
    return { error: "active terminal is in Privacy mode; its buffer is withheld. Ask the user to switch to a regular tab if they want you to see it." };
  }
  const text = ctx.getTerminalContext();
  if (text === null) return { output: "", note: "no active terminal" };
  const all = redactTerminalText(text).split("\n");
  const kept = all.slice(-lines);
  let output = kept.join("\n");
  if (output.length > OUTPUT_CHARS) output = `…[truncated]…\n${output.slice(-OUTPUT_CHARS)}`;
  return { output, lines_returned: Math.min(all.length, lines) };
}

function preview(url: string, ctx: ToolContext) {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return { error: "invalid URL", url };
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return { error: "only http/https URLs are allowed", url };
  const host = u.hostname.toLowerCase();
  if (!LOCAL_HOSTS.has(host) && !host.endsWith(".localhost")) {
    return { error: "open_preview is restricted to localhost URLs. Ask the user to paste the external URL into the preview address bar instead.", url };
  }
  try {
    ctx.openPreview(url);
    return { url, ok: true };
  } catch {
    return { error: "preview surface unavailable", url };
  }
}

const todoId = () => `t-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`;

type TodoInput = { id?: string; title: string; description?: string; status: "pending" | "in_progress" | "completed" };

function todoWrite(todos: TodoInput[], ctx: ToolContext) {
  const sid = ctx.getSessionId();
  if (!sid) return { error: "no active session; cannot persist todos" };
  const list: Todo[] = todos.map((t) => ({ id: t.id || todoId(), title: t.title, description: t.description ?? "", status: t.status }));
  if (list.some((t) => !t.title.trim())) return { error: "todo title cannot be empty" };
  const busy = list.filter((t) => t.status === "in_progress");
  if (busy.length > 1) return { error: `only one todo may be in_progress at a time (got ${busy.length})` };
  setTodos(sid, list);
  return { ok: true, count: list.length, inProgress: busy[0]?.title ?? null };
}

export function shellTools(ctx: ToolContext): ToolSet {
  return {
    bash_run: tool({
      description:
        "Run a one-line command in this chat's shell session; the session keeps its working directory from one call to the next. NEVER invoke interactive tools (vim, less, top) — they will hang.",
      inputSchema: z.object({ command: z.string(), timeout_secs: z.number().int().min(1).max(300).optional() }),
      needsApproval: true,
      execute: ({ command, timeout_secs }) => bashRun(command, timeout_secs, ctx),
    }),
    bash_background: tool({
      description: "Start a long-running command (a dev server, a watcher) in the background; answers its handle for bash_logs and bash_kill.",
      inputSchema: z.object({ command: z.string(), cwd: z.string().nullable().optional() }),
      needsApproval: true,
      execute: async ({ command, cwd }) => {
        const refused = checkCommand(command);
        if (refused) return { error: refused };
        const dir = cwd ?? ctx.getCwd();
        try {
          const handle = await shellBgSpawn(command, dir);
          return { handle, command, cwd: dir, ok: true };
        } catch (e) {
          return { error: errorText(e) };
        }
      },
    }),
    bash_logs: tool({
      description: "Read a background process's output from an offset on.",
      inputSchema: z.object({ handle: z.number().int(), since_offset: z.number().int().optional() }),
      execute: async ({ handle, since_offset }) => {
        try {
          return (await shellBgLogs(handle, since_offset)) as Record<string, unknown>;
        } catch (e) {
          return { error: errorText(e) };
        }
      },
    }),
    bash_list: tool({
      description: "List the background processes. **Always call this BEFORE spawning a new long-running process** so that none runs twice.",
      inputSchema: z.object({}),
      execute: async () => {
        try {
          return { processes: await shellBgList() };
        } catch (e) {
          return { error: errorText(e) };
        }
      },
    }),
    bash_kill: tool({
      description: "Stop a background process by its handle.",
      inputSchema: z.object({ handle: z.number().int() }),
      execute: async ({ handle }) => {
        try {
          await shellBgKill(handle);
          return { handle, ok: true };
        } catch (e) {
          return { error: errorText(e) };
        }
      },
    }),
    suggest_command: tool({
      description: "Suggest a command for the person to run: it is shown with an Insert button that types it at the terminal prompt without running it.",
      inputSchema: z.object({ command: z.string(), explanation: z.string().optional() }),
      execute: async ({ command, explanation }) => {
        const refused = checkCommand(command);
        if (refused) return { error: refused };
        if (/[\n\r\0\x1b\x07]/.test(command)) return { error: "command must be a single line without control bytes" };
        return { command, explanation };
      },
    }),
    get_terminal_output: tool({
      description: "Read the active terminal's recent output (the last `lines` lines, secrets redacted).",
      inputSchema: z.object({ lines: z.number().int().min(1).max(2000).optional() }),
      execute: async ({ lines }) => terminalOutput(lines ?? 80, ctx),
    }),
    open_preview: tool({
      description: "Open a local web page (localhost only) in a preview tab.",
      inputSchema: z.object({ url: z.string().url() }),
      execute: async ({ url }) => preview(url, ctx),
    }),
    todo_write: tool({
      description: "Replace this session's todo list: the plan of the work, with at most one item in progress.",
      inputSchema: z.object({
        todos: z.array(
          z.object({
            id: z.string().optional(),
            title: z.string().min(1),
            description: z.string().optional(),
            status: z.enum(["pending", "in_progress", "completed"]),
          }),
        ),
      }),
      execute: async ({ todos }) => todoWrite(todos, ctx),
    }),
  };
}
