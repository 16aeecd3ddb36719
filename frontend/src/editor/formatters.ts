// Format on save: the external formatters, the choice of formatter for a language key, the command
// line for a file, and what a run's result means.
import type { CommandResult } from "../frame/calls";
import { CONTROL_CHAR_REFUSAL, quotePath } from "../lib/shell-quote";

export interface ExternalFormatter {
  id: string;
  label: string;
  command: string;
  extensions: string[];
}

export const EXTERNAL_FORMATTERS: readonly ExternalFormatter[] = [
  { id: "biome", label: "Biome", command: "biome format --write", extensions: ["js", "jsx", "ts", "tsx", "json", "css"] },
  { id: "prettier", label: "Prettier", command: "prettier --write", extensions: ["js", "jsx", "ts", "tsx", "json", "css", "html", "vue", "md", "yaml"] },
  { id: "ruff", label: "Ruff", command: "ruff format", extensions: ["py"] },
  { id: "rustfmt", label: "rustfmt", command: "rustfmt --edition 2021", extensions: ["rs"] },
  { id: "gofmt", label: "gofmt", command: "gofmt -w", extensions: ["go"] },
  { id: "clang-format", label: "clang-format", command: "clang-format -i", extensions: ["c", "h", "cpp", "cc", "hpp"] },
  { id: "shfmt", label: "shfmt", command: "shfmt -w", extensions: ["sh", "bash", "zsh"] },
  { id: "zigfmt", label: "zig fmt", command: "zig fmt", extensions: ["zig"] },
];

// Every formatter the settings offer, the two pseudo-formatters first.
export const FORMATTER_CHOICES: readonly { id: string; label: string }[] = [
  { id: "lsp", label: "Language server" },
  { id: "custom", label: "Custom command" },
  ...EXTERNAL_FORMATTERS.map(({ id, label }) => ({ id, label })),
];

const external = (id: string) => EXTERNAL_FORMATTERS.find((f) => f.id === id);

export interface FormatPrefs {
  editorFormatter: string;
  editorFormatterByLang: Record<string, string>;
}

// The language's own entry; else the general choice when it is a pseudo-formatter or accepts the
// language; else the language server.
export function pickFormatter(key: string, p: FormatPrefs): string {
  const own = p.editorFormatterByLang[key];
  if (own) return own;
  const general = p.editorFormatter;
  if (general === "lsp" || general === "custom") return general;
  if (external(general)?.extensions.includes(key)) return general;
  return "lsp";
}

export const NO_CUSTOM_COMMAND = "No custom format command configured in Settings.";

// The shell command that formats the file in place, or the text of why there is none.
export function formatCommand(id: string, path: string, customCommand: string): { command: string } | { error: string } {
  const quoted = quotePath(path);
  if (quoted === null) return { error: CONTROL_CHAR_REFUSAL };
  if (id === "custom") {
    const custom = customCommand.trim();
    if (!custom) return { error: NO_CUSTOM_COMMAND };
    return { command: custom.includes("{file}") ? custom.split("{file}").join(quoted) : `${custom} ${quoted}` };
  }
  const f = external(id);
  if (!f) return { error: `Unknown formatter: ${id}` };
  return { command: `${f.command} ${quoted}` };
}

// The failure text of a formatter's run, or null when it succeeded.
export function formatFailure(id: string, r: CommandResult): string | null {
  if (r.timed_out) return `${id} timed out`;
  if (r.exit_code === 0) return null;
  const err = r.stderr.trim();
  return err ? err.slice(-300) : `${id} failed`;
}
