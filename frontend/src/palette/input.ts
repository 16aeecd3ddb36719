// What the palette's field means: the first character picks the mode, the rest is the term.
export type Mode = "commands" | "history" | "content" | "help" | "themes";
export type View = "root" | "themes";

export const SIGILS: Record<string, Mode> = { ">": "history", "#": "content", "?": "help" };

export const HELP_ROWS = [
  { sigil: ">", label: "Search command history" },
  { sigil: "#", label: "Find text in files" },
] as const;

export function parseInput(text: string, view: View): { mode: Mode; term: string } {
  if (view === "themes") return { mode: "themes", term: text.trim() };
  const mode = SIGILS[text.charAt(0)];
  if (mode) return { mode, term: text.slice(1).trim() };
  return { mode: "commands", term: text.trim() };
}

export const PLACEHOLDERS: Record<Mode, string> = {
  commands: "Type a command, > for history, # to find in files",
  help: "Type a command, > for history, # to find in files",
  content: "Find text in files...",
  history: "Search command history...",
  themes: "Search themes...",
};
