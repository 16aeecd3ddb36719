// Text shown on an approval card with what cannot be seen written out as named marks: control
// characters (<ESC>, <CR>), invisible characters and spaces other than the plain one (<U+00A0>),
// a run of one of them counted (<U+00A0 ×300>). So what a command or a prompt holds besides its
// words can be seen before it runs or is typed anywhere.
const C0 = "NUL SOH STX ETX EOT ENQ ACK BEL BS HT LF VT FF CR SO SI DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN EM SUB ESC FS GS RS US".split(" ");

// Tab and line feed stay as they are in a prompt, which may hold lines; a command is one line.
const HIDDEN_IN_TEXT = /(?![\t\n ])([\p{Cc}\p{Cf}\p{Z}\p{Default_Ignorable_Code_Point}])\1*/gu;
const HIDDEN_IN_LINE = /(?! )([\p{Cc}\p{Cf}\p{Z}\p{Default_Ignorable_Code_Point}])\1*/gu;
// Plain spaces stay, but a long run of them, which pushes the rest of a command out of sight, is counted.
const SPACE_RUN = / {8,}/g;

function mark(c: string): string {
  const n = c.codePointAt(0)!;
  if (n < 0x20) return C0[n]!;
  if (n === 0x7f) return "DEL";
  return `U+${n.toString(16).toUpperCase().padStart(4, "0")}`;
}

const marked = (run: string, c: string) => {
  const count = [...run].length;
  return count > 1 ? `<${mark(c)} ×${count}>` : `<${mark(c)}>`;
};

export const visibleControls = (text: string): string => text.replace(HIDDEN_IN_TEXT, marked);

export const visibleCommand = (command: string): string =>
  command.replace(HIDDEN_IN_LINE, marked).replace(SPACE_RUN, (run) => `<${run.length} spaces>`);

const TEXT_OF: Record<string, string> = { spawn_coding_agent: "prompt", send_to_agent: "instruction", bash_run: "command", bash_background: "command" };
const COMMANDS = new Set(["bash_run", "bash_background"]);

// Above this many characters a card also says how long the text is.
export const LONG_TEXT = 80;

export interface ApprovalBody {
  text: string;
  // The length in characters of the text the tool will use, when it is long.
  length: number | null;
}

// The body of a tool's approval card: the command a shell would run (and where), the text an
// agent would be given, else the call's input.
export function approvalBody(tool: string, input: unknown): ApprovalBody {
  const i = (input ?? {}) as Record<string, unknown>;
  const field = TEXT_OF[tool];
  const text = field ? i[field] : undefined;
  if (typeof text !== "string") return { text: JSON.stringify(input, null, 2), length: null };
  const count = [...text].length;
  const length = count > LONG_TEXT ? count : null;
  if (!COMMANDS.has(tool)) return { text: visibleControls(text), length };
  const cwd = typeof i.cwd === "string" ? `\n\nin ${visibleCommand(i.cwd)}` : "";
  return { text: visibleCommand(text) + cwd, length };
}
