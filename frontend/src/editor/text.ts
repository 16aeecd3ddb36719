// Pure text helpers of the editor: line endings, the indent unit, size labels and the smallest
// replacement between two texts.

export type LineEnding = "\r\n" | "\n";

// "\r\n" when more lines end in CR LF than in a lone LF; a tie, and lone CRs, count for LF.
export function detectLineEnding(text: string): LineEnding {
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) {
    if (i > 0 && text.charCodeAt(i - 1) === 13) crlf++;
    else lf++;
  }
  return crlf > lf ? "\r\n" : "\n";
}

// The editor holds line feeds only: CR LF and lone CR both become LF.
export const toLf = (text: string) => text.replace(/\r\n?/g, "\n");

export const fromLf = (text: string, eol: LineEnding) => (eol === "\n" ? text : text.replace(/\n/g, "\r\n"));

export type IndentUnit = { tab: true } | { spaces: number };
export const DEFAULT_INDENT: IndentUnit = { spaces: 2 };

// The indent unit of a text, from its first 1000 lines: tabs when more lines start with a tab than
// with spaces; else the most frequent step (2 to 8) between consecutive space-indented lines, the
// smaller on a tie; else the default.
export function detectIndent(text: string): IndentUnit {
  const lines = text.split("\n", 1000);
  let tabs = 0;
  let spaceLines = 0;
  const steps = new Map<number, number>();
  let prev: number | null = null;
  for (const line of lines) {
    if (line.startsWith("\t")) {
      tabs++;
      prev = null;
      continue;
    }
    const m = /^( +)\S/.exec(line);
    if (!m) {
      prev = null;
      continue;
    }
    spaceLines++;
    const width = (m[1] as string).length;
    if (prev !== null) {
      const step = width - prev;
      if (step >= 2 && step <= 8) steps.set(step, (steps.get(step) ?? 0) + 1);
    }
    prev = width;
  }
  if (tabs > spaceLines) return { tab: true };
  if (spaceLines === 0) return DEFAULT_INDENT;
  let best: number | null = null;
  for (const [step, n] of steps) {
    const bestN = best === null ? -1 : (steps.get(best) as number);
    if (n > bestN || (n === bestN && step < (best as number))) best = step;
  }
  return best === null ? DEFAULT_INDENT : { spaces: best };
}

export const indentText = (u: IndentUnit) => ("tab" in u ? "\t" : " ".repeat(u.spaces));

// "{n} B", "{x.y} KB" or "{x.y} MB".
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The part of `before` to replace so that it reads `after`, keeping the longest common prefix and
// suffix; null when they are equal.
export function middleChange(before: string, after: string): { from: number; to: number; insert: string } | null {
  if (before === after) return null;
  const max = Math.min(before.length, after.length);
  let start = 0;
  while (start < max && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  let end = 0;
  while (end < max - start && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end++;
  return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}
