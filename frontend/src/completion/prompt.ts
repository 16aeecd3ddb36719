// What goes to the model for one inline completion, when a request may be made, and how its
// answer is cleaned before it is shown.

export const PREFIX_WINDOW = 4000;
export const SUFFIX_WINDOW = 2000;
export const KEY_BEFORE = 512;
export const KEY_AFTER = 128;
export const MAX_LINES = 6;
const REPEAT_MIN = 24;
const REPEAT_WINDOW = 2400;

export const SYSTEM_PROMPT = `You perform fill-in-the-middle code completion.

You receive PREFIX (code before the cursor) and SUFFIX (code after the cursor). Your output is inserted EXACTLY at the cursor position. PREFIX + your_output + SUFFIX must form valid, syntactically-correct code.

Output the next chunk of code you can predict with high confidence. Stop when the next decision becomes genuinely ambiguous. A good chunk is usually:
- The remaining characters of a partially-typed token, OR
- A full line (statement, signature, expression), OR
- A short block (2–6 lines) when its closing delimiter is already in SUFFIX.

Hard rules:
1. NEVER repeat any text already present in PREFIX or SUFFIX.
2. NEVER write code that belongs after SUFFIX.
3. Indentation is critical: use EXACTLY the file's indent unit (given as "Indent:" metadata) for every new line. Never substitute tabs for spaces or a different space width. Continuation lines must align with the surrounding PREFIX lines.
4. Match quoting and naming conventions exactly.
5. Output empty string when no confident completion exists — never guess.
6. Output format: raw insertion text only. No markdown fences. No commentary. No "Here is".

Examples:

PREFIX: "#[te"
SUFFIX: "]"
OUTPUT: "st"

PREFIX: "fn binary_search"
SUFFIX: ""
OUTPUT: "<T: Ord>(arr: &[T], target: &T) -> Option<usize> {"

PREFIX: "for (let i = 0; i < arr.length; i"
SUFFIX: ") {\\n"
OUTPUT: "++"

PREFIX: "const sum = (a, b) => "
SUFFIX: ";"
OUTPUT: "a + b"

PREFIX: "function fetchUser(id: string) {\\n  "
SUFFIX: "\\n}"
OUTPUT: "return fetch(\`/api/users/\${id}\`).then(r => r.json());"`;

export interface CaretContext {
  prefix: string;
  suffix: string;
  language: string;
  path: string;
  // "\t" or a run of spaces.
  indentUnit: string;
}

const WORD_CHAR = /[\p{L}\p{N}_$]/u;

// Whether an automatic request may be made at the caret (a request the person asks for skips this).
export function caretAllows(doc: string, pos: number): boolean {
  if (doc.length === 0) return false;
  const next = doc.charAt(pos);
  if (next && WORD_CHAR.test(next)) return false;
  const before = doc.slice(Math.max(0, pos - 200), pos);
  return before.replace(/\s/g, "").length >= 2;
}

export const cacheKey = (c: CaretContext) => `${c.language}\u0000${c.prefix.slice(-KEY_BEFORE)}\u0000${c.suffix.slice(0, KEY_AFTER)}`;

export function userPrompt(c: CaretContext): string {
  const meta: string[] = [];
  if (c.path) meta.push(`File: ${c.path}\n`);
  if (c.language) meta.push(`Language: ${c.language}\n`);
  if (c.indentUnit) meta.push(c.indentUnit === "\t" ? "Indent: tabs\n" : `Indent: ${c.indentUnit.length} spaces\n`);
  return [
    ...meta,
    "PREFIX:",
    "<<<",
    c.prefix.slice(-PREFIX_WINDOW),
    ">>>",
    "SUFFIX:",
    "<<<",
    c.suffix.slice(0, SUFFIX_WINDOW),
    ">>>",
    "Output the text to insert at the cursor.",
  ].join("\n");
}

const FENCED = /^\s*```[\w+-]*[ \t]*\n([\s\S]*?)\n```\s*$/;
const TRAILING_WORD = /[\p{L}\p{N}_$]+$/u;
const CLOSER_LINE = /^\s*[)\]}]+[;,]?\s*$/;
const leadingWs = (s: string) => /^[ \t]*/.exec(s)?.[0] ?? "";
const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

// The model's answer made fit for the caret; "" when nothing should be shown.
export function cleanAnswer(raw: string, c: CaretContext): string {
  if (!raw) return "";
  let a = raw;
  const fenced = FENCED.exec(a);
  if (fenced) a = fenced[1] ?? "";
  if (a.startsWith("<|cursor|>")) a = a.slice("<|cursor|>".length);

  const headStart = c.prefix.lastIndexOf("\n") + 1;
  const head = c.prefix.slice(headStart);
  const tailEnd = c.suffix.indexOf("\n");
  const tail = tailEnd < 0 ? c.suffix : c.suffix.slice(0, tailEnd);

  // The end of the word being typed that the answer repeats.
  const word = TRAILING_WORD.exec(c.prefix)?.[0] ?? "";
  for (let n = Math.min(word.length, a.length); n > 0; n--) {
    if (a.startsWith(word.slice(word.length - n))) {
      a = a.slice(n);
      break;
    }
  }

  a = a.split("\n").slice(0, MAX_LINES).join("\n");

  for (let n = Math.min(a.length, c.suffix.length); n > 0; n--) {
    if (c.suffix.startsWith(a.slice(a.length - n))) {
      a = a.slice(0, a.length - n);
      break;
    }
  }

  if (head.length > 0 && head.trim() === "" && a.startsWith(head)) a = a.slice(head.length);
  if (head.length > 0 && a.trimStart() === head.trimStart()) return "";
  a = a.trimEnd();
  if (!a) return "";

  const flat = collapse(a);
  if (flat.length >= REPEAT_MIN && collapse(c.prefix.slice(-REPEAT_WINDOW)).includes(flat)) return "";

  const multi = a.includes("\n");
  if (!a.startsWith("\n")) {
    if (/(?:[{[(]|=>)\s*$/.test(head) && (multi || /^\s/.test(a))) a = `\n${a}`;
    else if (/;\s*$/.test(head) && (multi || /^[}\])]/.test(a))) a = `\n${a}`;
  }

  if (a.includes("\n") && /[^\s)\]};,]/.test(tail)) a = (a.split("\n")[0] ?? "").trimEnd();

  return fixIndent(a, head, c.indentUnit);
}

function fixIndent(a: string, head: string, unit: string): string {
  const lines = a.split("\n");
  if (lines.length < 2) return a;
  const rest = lines.slice(1);
  if (unit === "\t") {
    const widths = rest.map(leadingWs).filter((w) => w.length > 0 && /^ +$/.test(w)).map((w) => w.length);
    const spacesOnly = rest.every((l) => !/^[ \t]*\t/.test(l));
    if (spacesOnly && widths.length > 0) {
      const width = [8, 4, 2].find((n) => widths.every((w) => w % n === 0));
      if (width) for (let i = 1; i < lines.length; i++) lines[i] = lines[i]!.replace(/^ +/, (s) => "\t".repeat(s.length / width));
    }
  } else if (rest.some((l) => /^[ \t]*\t/.test(l))) {
    for (let i = 1; i < lines.length; i++) lines[i] = lines[i]!.replace(/^[ \t]+/, (s) => s.replace(/\t/g, unit));
  }

  // Closing lines line up with the line that opened them.
  let indent = leadingWs(head);
  let text = head + lines[0];
  for (let i = 1; i < lines.length; i++) {
    const l = lines[i]!;
    if (CLOSER_LINE.test(l)) {
      const opens = /[{[(]\s*$/.test(text);
      const ind = opens ? indent : dedent(indent, unit);
      lines[i] = ind + l.trimStart();
    }
    if (lines[i]!.trim() !== "") {
      indent = leadingWs(lines[i]!);
      text = lines[i]!;
    }
  }
  return lines.join("\n");
}

function dedent(indent: string, unit: string): string {
  if (unit && indent.endsWith(unit)) return indent.slice(0, indent.length - unit.length);
  return indent.replace(/(?:\t| {1,8})$/, "");
}
