// What a tool card in the chat shows: the tool's short label, what it works on, and where the
// call stands.

const LABELS: Record<string, string> = {
  read_file: "Read",
  list_directory: "List",
  write_file: "Write",
  create_directory: "Create dir",
  edit: "Edit",
  multi_edit: "Edit",
  bash_run: "Run",
  bash_background: "Spawn",
  bash_logs: "Logs",
  bash_list: "Jobs",
  bash_kill: "Kill",
  grep: "Search",
  glob: "Glob",
  suggest_command: "Suggest",
  open_preview: "Preview",
  run_subagent: "Subagent",
  spawn_coding_agent: "Start agent",
  send_to_agent: "Send to agent",
  read_agent_output: "Agent output",
  todo_write: "Todos",
};

export const cardLabel = (tool: string): string => LABELS[tool] ?? tool;

// The file, command, pattern or job the call is about, as short as it reads.
export function cardTarget(tool: string, input: unknown): string {
  const i = (input ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" || typeof v === "number" ? String(v) : "");
  if (typeof i.path === "string") return i.path.split(/[\\/]/).filter(Boolean).pop() ?? i.path;
  if (tool === "todo_write") return Array.isArray(i.todos) ? `${i.todos.length}` : "";
  return text(i.command ?? i.pattern ?? i.url ?? i.handle ?? i.type ?? "");
}

export type CardState = "preparing" | "running" | "done" | "awaiting approval" | "not answered" | "responded" | "denied" | "error";

// The tools never throw: a failure comes back as an answer carrying `error`, and reads as one. A
// request of a turn that is over (`live` false) waits for nothing.
export function cardState(part: { state: string; output?: unknown }, live = true): CardState {
  switch (part.state) {
    case "input-streaming":
      return "preparing";
    case "approval-requested":
      return live ? "awaiting approval" : "not answered";
    case "approval-responded":
      return "responded";
    case "output-denied":
      return "denied";
    case "output-error":
      return "error";
    case "output-available": {
      const o = part.output as { error?: unknown } | null | undefined;
      return o && typeof o === "object" && typeof o.error === "string" ? "error" : "done";
    }
    default:
      return "running";
  }
}
