// Quoting of paths typed into a terminal (dropped files, the path bar, "Open in Terminal"): the one
// helper for every place that writes a path into a shell's input line.
//
// A path holding a control character (C0, DEL or C1) is refused: typed into a terminal, a byte such
// as Ctrl-U or a line feed would edit or submit the line, and the rest of the name would run as a
// command. Callers show `CONTROL_CHAR_REFUSAL` instead of typing anything.

export type ShellFlavor = "posix" | "fish";

export const CONTROL_CHAR_REFUSAL = "This path contains control characters and was not typed into the terminal.";

// Letters, digits and _@%+=:,./- need no quotes in any of the shells. A backslash is an ordinary
// file-name character here, so it is quoted like everything else.
const BARE = /^[A-Za-z0-9_@%+=:,./-]+$/;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export const hasControlChars = (text: string): boolean => CONTROL.test(text);

// The quoting rules a shell follows, from its name or path ("fish", "/usr/bin/fish"); every other
// shell here reads POSIX single quotes.
export function shellFlavor(shell: string | null | undefined): ShellFlavor {
  return shellProgramName(shell) === "fish" ? "fish" : "posix";
}

// A shell's name from its name or path: "zsh" of "/usr/bin/zsh", "fish" of "fish.exe".
export function shellProgramName(shell: string | null | undefined): string {
  const base = (shell ?? "").split(/[\\/]/).pop()?.toLowerCase() ?? "";
  const dot = base.indexOf(".");
  return dot > 0 ? base.slice(0, dot) : base;
}

// One path as a single shell word, or null when it must not be typed.
export function quotePath(path: string, flavor: ShellFlavor = "posix"): string | null {
  if (hasControlChars(path)) return null;
  if (BARE.test(path)) return path;
  // fish reads \\ and \' inside single quotes; POSIX shells read nothing there but the closing quote.
  if (flavor === "fish") return `'${path.replace(/[\\']/g, (c) => `\\${c}`)}'`;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

// Several paths joined by blanks (dropped files); null when any of them is refused.
export function quotePaths(paths: readonly string[], flavor: ShellFlavor = "posix"): string | null {
  const words: string[] = [];
  for (const p of paths) {
    const q = quotePath(p, flavor);
    if (q === null) return null;
    words.push(q);
  }
  return words.join(" ");
}

// "cd <path>" followed by Enter, or null when the path is refused.
export function cdLine(path: string, flavor: ShellFlavor = "posix"): string | null {
  const q = quotePath(path, flavor);
  return q === null ? null : `cd ${q}\r`;
}
