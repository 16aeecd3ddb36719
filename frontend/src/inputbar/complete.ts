// Completion of the input bar's line: command names at a command position, paths of the leaf's
// directory elsewhere, and words of the line itself when neither fits.
import { startCompletion, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import type { EditorView } from "@codemirror/view";

import { readDir } from "../frame/calls";

const WORD = /[A-Za-z0-9_./+-]+$/;
const COMMAND_POSITION = /(?:^|[\n;&|(){}])\s*$/;
const TEXT_WORDS = /[A-Za-z_][A-Za-z0-9_./-]+/g;
const LIMIT = 50;
const PATH_LIMIT = 200;

export const KEYWORDS = [
  "if", "then", "else", "elif", "fi", "for", "while", "do", "done", "case", "esac", "in", "function", "select", "until",
  "return", "break", "continue", "export", "unset", "alias", "unalias", "source", "set", "local", "read",
];

export const BUILTIN_COMMANDS = [
  "cd", "ls", "pwd", "echo", "printf", "cat", "grep", "rg", "find", "fd", "awk", "sed", "sort", "uniq", "wc", "head", "tail",
  "less", "tee", "xargs", "cut", "tr", "diff", "touch", "mkdir", "rmdir", "rm", "cp", "mv", "ln", "chmod", "chown", "stat",
  "du", "df", "ps", "top", "htop", "kill", "jobs", "nohup", "env", "which", "man", "history", "clear", "exit", "ssh", "scp",
  "rsync", "curl", "wget", "ping", "tar", "gzip", "zip", "unzip", "make", "cmake", "gcc", "clang", "git", "gh", "node", "npm",
  "npx", "pnpm", "yarn", "bun", "deno", "python", "python3", "pip", "pip3", "cargo", "rustc", "rustup", "go", "docker",
  "kubectl", "helm", "terraform", "brew", "apt", "systemctl", "code", "vim", "nvim", "nano", "open",
];

export interface CompletionHost {
  commandNames(): readonly string[];
  cwd(): string | null;
  // While the history list is open, completion offers nothing.
  historyOpen(): boolean;
}

// The word before the caret and where it starts.
export function wordBefore(line: string): { from: number; word: string } {
  const m = WORD.exec(line);
  return m ? { from: m.index, word: m[0] } : { from: line.length, word: "" };
}

export const atCommandPosition = (before: string) => COMMAND_POSITION.test(before);

export function commandOptions(word: string, names: readonly string[]): Completion[] {
  const source = names.length > 0 ? names : BUILTIN_COMMANDS;
  const out: Completion[] = [];
  for (const n of source) {
    if (out.length >= LIMIT) break;
    if (n.startsWith(word)) out.push({ label: n, type: "terminal" });
  }
  for (const k of KEYWORDS) if (k.startsWith(word)) out.push({ label: k, type: "keyword" });
  return out;
}

// The folder to list for a path word, and the name part the options replace; null when the word
// cannot name a path here ("~" is not expanded).
export function pathTarget(word: string, cwd: string): { folder: string; name: string } | null {
  const cut = word.lastIndexOf("/");
  const folderPart = cut >= 0 ? word.slice(0, cut + 1) : "";
  const name = word.slice(cut + 1);
  if (folderPart.startsWith("~")) return null;
  if (folderPart.startsWith("/")) return { folder: folderPart, name };
  const base = cwd.replace(/\/$/, "");
  return { folder: folderPart ? `${base}/${folderPart.replace(/\/$/, "")}` : base, name };
}

// The options keep the order given here (no fuzzy sorting), so the source filters them itself and
// runs again on each key; a folder's listing is read once while the person types in it.
type Listing = { key: string; entries: Promise<{ name: string; kind: string }[] | null> };

export async function pathOptions(folder: string, name: string, last: { listing: Listing | null } = { listing: null }): Promise<Completion[]> {
  const hidden = name.startsWith(".");
  const key = `${hidden}:${folder}`;
  if (last.listing?.key !== key) last.listing = { key, entries: readDir(folder, undefined, hidden).catch(() => null) };
  const entries = await last.listing.entries;
  if (!entries) return [];
  const lower = name.toLowerCase();
  const hits = entries.filter((e) => e.name.toLowerCase().startsWith(lower));
  const dirs = hits.filter((e) => e.kind === "dir").map((e): Completion => ({ label: `${e.name}/`, type: "folder", apply: applyFolder }));
  const files = hits.filter((e) => e.kind !== "dir").map((e): Completion => ({ label: e.name, type: "file" }));
  return [...dirs, ...files].slice(0, PATH_LIMIT);
}

// A folder goes in with its "/" and the list opens again at once for what is inside.
function applyFolder(view: EditorView, c: Completion, from: number, to: number): void {
  view.dispatch({ changes: { from, to, insert: c.label }, selection: { anchor: from + c.label.length }, userEvent: "input.complete" });
  queueMicrotask(() => startCompletion(view));
}

export function textWordOptions(text: string, word: string): Completion[] {
  const seen = new Set<string>();
  for (const m of text.matchAll(TEXT_WORDS)) {
    if (seen.size >= LIMIT) break;
    if (m[0] !== word) seen.add(m[0]);
  }
  return [...seen].map((label) => ({ label, type: "text" }));
}

export function shellCompletionSource(host: CompletionHost) {
  const last: { listing: Listing | null } = { listing: null };
  return async (ctx: CompletionContext): Promise<CompletionResult | null> => {
    if (host.historyOpen()) return null;
    const line = ctx.state.doc.lineAt(ctx.pos);
    const { from: wordFrom, word } = wordBefore(line.text.slice(0, ctx.pos - line.from));
    if (!word && !ctx.explicit) {
      last.listing = null;
      return null;
    }
    const from = line.from + wordFrom;
    const before = ctx.state.sliceDoc(0, from);
    if (atCommandPosition(before)) return { from, options: commandOptions(word, host.commandNames()), filter: false };
    const cwd = host.cwd();
    // "~" is no word character, so after "~/" the word is "/": that is the home folder, never the root.
    const target = cwd && !before.endsWith("~") ? pathTarget(word, cwd) : null;
    if (target) {
      const options = await pathOptions(target.folder, target.name, last);
      if (ctx.aborted) return null;
      if (options.length > 0) return { from: ctx.pos - target.name.length, options, filter: false };
    }
    const options = textWordOptions(ctx.state.doc.toString(), word).filter((o) => o.label.startsWith(word));
    return options.length > 0 ? { from, options, filter: false } : null;
  };
}
