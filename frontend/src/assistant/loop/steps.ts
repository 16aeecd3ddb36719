// The label of a step, shown while the assistant works: what its last tool call does.

const name = (v: unknown) => String(v ?? "").split("/").pop() ?? "";
const cut = (v: unknown, n: number) => {
  const s = String(v ?? "");
  return s.length > n ? `${s.slice(0, n - 1)}…` : s;
};

export function toolLabel(tool: string, input: unknown): string {
  const i = (input ?? {}) as Record<string, unknown>;
  switch (tool) {
    case "read_file":
      return `Reading ${name(i.path)}`;
    case "list_directory":
      return `Listing ${name(i.path)}`;
    case "grep":
      return `Grepping ${cut(i.pattern, 40)}`;
    case "glob":
      return `Globbing ${cut(i.pattern, 40)}`;
    case "edit":
    case "multi_edit":
      return `Editing ${name(i.path)}`;
    case "write_file":
      return `Writing ${name(i.path)}`;
    case "create_directory":
      return `Creating ${name(i.path)}`;
    case "bash_run":
      return `Running ${cut(i.command, 60)}`;
    case "bash_background":
      return `Spawning ${cut(i.command, 60)}`;
    case "bash_logs":
      return "Reading logs";
    case "bash_list":
      return "Listing background processes";
    case "bash_kill":
      return "Stopping background process";
    case "suggest_command":
      return `Suggesting ${cut(i.command, 60)}`;
    case "todo_write":
      return `Updating plan (${Array.isArray(i.todos) ? i.todos.length : 0} items)`;
    case "run_subagent":
      return `Spawning ${typeof i.type === "string" && i.type ? i.type : "subagent"} subagent`;
    case "spawn_coding_agent":
      return "Spawning Claude Code agent";
    case "send_to_agent":
      return "Sending to Claude Code agent";
    case "read_agent_output":
      return "Reading agent output";
    default:
      return `Calling ${tool}`;
  }
}

export function stepLabel(step: { toolCalls: { toolName: string; input: unknown }[]; text: string }): string | null {
  const last = step.toolCalls.at(-1);
  if (last) return toolLabel(last.toolName, last.input);
  return step.text ? "Writing" : null;
}
