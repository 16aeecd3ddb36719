// How the composer's content becomes a message: slash commands, "#" snippets, attached selections
// and files, and the queries of the "@" and "#" pop-ups.
import type { FileUIPart, UIMessage } from "ai";

import type { Snippet } from "./snippets";

// ---- commands

export interface SlashCommand {
  name: string;
  label: string;
}

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { name: "init", label: "Initialize workspace" },
  { name: "plan", label: "Plan mode" },
  { name: "claude-code", label: "Delegate to Claude Code" },
];

const commandNames = new Set(SLASH_COMMANDS.map((c) => c.name));

export const INIT_PROMPT = `Scan this workspace and write a VORN.md file at the workspace root that helps you (and future sessions) work in it. Explore with grep, glob, list_directory and read_file before you write anything. The file should hold:
- a one-paragraph description of the project;
- the commands to build, test and run it in development;
- an architecture overview: the subsystems, how data flows between them, the key directories;
- conventions worth knowing (style, naming, patterns the code follows);
- the paths to the entry points.
Keep VORN.md under 200 lines. Create it with write_file; the user approves it as usual.`;

export function orchestrationPrompt(request: string): string {
  return `The user wants to drive a Claude Code agent through you.
<request>
${request}
</request>
You are the orchestrator, not the implementer. Do not write the code yourself.
1. Call read_agent_output to see whether an agent is already active.
2. If none is active, turn the request into one clear, complete, self-contained prompt (the goal, the constraints, what "done" looks like) and call spawn_coding_agent with it.
3. If one is active, read its latest output, then craft a precise follow-up and call send_to_agent.
If the request is vague, sharpen it before you pass it on, and keep each agent prompt to one coherent unit of work.`;
}

export type SlashResult =
  | { kind: "none" }
  | { kind: "handled"; toast?: string }
  | { kind: "send-prompt"; name: string; prompt: string };

export interface SlashEnv {
  planMode: boolean;
  setPlanMode(on: boolean): void;
}

export function parseSlashCommand(input: string, env: SlashEnv): SlashResult {
  const text = input.trim();
  const prefix = text[0];
  if (prefix !== "/" && prefix !== "#") return { kind: "none" };
  const [word = "", ...rest] = text.slice(1).split(/\s+/);
  const name = word.toLowerCase();
  if (!commandNames.has(name)) return { kind: "none" };
  const arg = rest.join(" ").trim();
  switch (name) {
    case "init":
      return { kind: "send-prompt", name, prompt: INIT_PROMPT };
    case "plan": {
      const on = arg === "off" || arg === "exit" ? false : !env.planMode;
      env.setPlanMode(on);
      return { kind: "handled", toast: on ? "Plan mode on" : "Plan mode off" };
    }
    default:
      if (!arg) return { kind: "handled", toast: "Usage: /claude-code <request>" };
      return { kind: "send-prompt", name, prompt: orchestrationPrompt(arg) };
  }
}

export const commandMarker = (name: string) => `<vorn-command name="${name}" />`;
export const COMMAND_MARKER = /^<vorn-command\s+name="([a-z0-9-]+)"(?:\s+state="([a-z]+)")?\s*\/>(?:\r?\n)*/;

// ---- snippets

const snippetBlock = (s: Snippet) => `<snippet name="${s.handle}">\n${s.content}\n</snippet>`;
const HASH_HANDLE = /(^|\s)#([a-z0-9][a-z0-9-]*)/gi;

// The text without the known "#handle" references, and the snippets they named (each once).
export function expandSnippets(text: string, snippets: readonly Snippet[]): { body: string; used: Snippet[] } {
  const byHandle = new Map(snippets.map((s) => [s.handle.toLowerCase(), s]));
  const used: Snippet[] = [];
  const body = text
    .replace(HASH_HANDLE, (whole, space: string, handle: string) => {
      const s = byHandle.get(handle.toLowerCase());
      if (!s) return whole;
      if (!used.includes(s)) used.push(s);
      return space;
    })
    .replace(/[ \t]+\n/g, "\n")
    .trim();
  return { body, used };
}

// ---- attachments

export type AttachmentKind = "text" | "image" | "selection";

export interface Attachment {
  id: string;
  name: string;
  kind: AttachmentKind;
  mediaType: string;
  text?: string;
  url?: string;
  size: number;
  source?: "editor" | "terminal";
}

export interface Draft {
  text: string;
  attachments: readonly Attachment[];
  pickedSnippets: readonly Snippet[];
  pickedCommands: readonly SlashCommand[];
}

export const isEmptyDraft = (d: Draft) =>
  d.text.trim() === "" && d.attachments.length === 0 && d.pickedSnippets.length === 0 && d.pickedCommands.length === 0;

export type Assembly = { kind: "handled"; toast?: string } | { kind: "send"; parts: UIMessage["parts"] };

// Steps 2 to 8 of a send: the command, the snippet, selection and file blocks, then the body.
export function assembleMessage(d: Draft, snippets: readonly Snippet[], env: SlashEnv): Assembly {
  let text = d.text;
  const first = d.pickedCommands[0];
  if (first && !/^[/#]/.test(text.trim())) text = `#${first.name} ${text}`.trim();
  let marker: string | null = null;
  if (/^[/#]/.test(text.trim())) {
    const r = parseSlashCommand(text, env);
    if (r.kind === "handled") return r;
    if (r.kind === "send-prompt") {
      text = r.prompt;
      marker = commandMarker(r.name);
    }
  }
  const blocks: Snippet[] = [];
  for (const s of d.pickedSnippets) if (!blocks.some((b) => b.handle === s.handle)) blocks.push(s);
  const expanded = expandSnippets(text, snippets);
  for (const s of expanded.used) if (!blocks.some((b) => b.handle === s.handle)) blocks.push(s);

  const selections = d.attachments
    .filter((a) => a.kind === "selection")
    .map((a) => `<selection source="${a.source ?? "terminal"}">\n${a.text ?? ""}\n</selection>`);
  const files = d.attachments
    .filter((a) => a.kind === "text")
    .map((a) => `<file name="${a.name}" mediaType="${a.mediaType}">\n${a.text ?? ""}\n</file>`);
  const pieces = [marker, ...blocks.map(snippetBlock), ...selections, ...files, expanded.body].filter((p): p is string => !!p);
  const images: FileUIPart[] = d.attachments
    .filter((a) => a.kind === "image")
    .map((a) => ({ type: "file", mediaType: a.mediaType, url: a.url ?? "", filename: a.name }));
  const parts: UIMessage["parts"] = [];
  const joined = pieces.join("\n\n");
  if (joined) parts.push({ type: "text", text: joined });
  parts.push(...images);
  return { kind: "send", parts };
}

// ---- pop-up queries

// The "@" query before the caret: "@" at the start or after white space, no white space after it.
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const m = /(^|\s)@(\S*)$/.exec(before);
  if (!m) return null;
  return { start: before.length - m[2]!.length - 1, query: m[2]! };
}

// The "#" or "/" query before the caret: letters, digits and "-" only, lower-cased.
export function hashQuery(text: string, caret: number): { start: number; prefix: "#" | "/"; query: string } | null {
  const before = text.slice(0, caret);
  const m = /(^|\s)([#/])([A-Za-z0-9-]*)$/.exec(before);
  if (!m) return null;
  return { start: before.length - m[3]!.length - 1, prefix: m[2] as "#" | "/", query: m[3]!.toLowerCase() };
}

export function matchCommands(query: string): SlashCommand[] {
  return SLASH_COMMANDS.filter((c) => c.name.includes(query) || c.label.toLowerCase().includes(query));
}

export function matchSnippets(query: string, snippets: readonly Snippet[]): Snippet[] {
  return snippets.filter((s) => [s.handle, s.name, s.description].some((f) => f.toLowerCase().includes(query)));
}

export const MENTION_LIMIT = 30;

export function matchFiles(files: readonly string[], query: string): string[] {
  const q = query.toLowerCase();
  const out: string[] = [];
  for (const f of files) {
    if (q === "" || f.toLowerCase().includes(q)) out.push(f);
    if (out.length >= MENTION_LIMIT) break;
  }
  return out;
}

export const joinRoot = (root: string, rel: string) => (root.endsWith("/") ? `${root}${rel}` : `${root}/${rel}`);

// Replaces text[start, end) and answers the new text and caret.
export function splice(text: string, start: number, end: number, insert: string): { text: string; caret: number } {
  return { text: text.slice(0, start) + insert + text.slice(end), caret: start + insert.length };
}

// Picking a snippet: the query becomes "#handle" and a space unless white space follows.
export function pickSnippetText(text: string, q: { start: number }, caret: number, handle: string) {
  const follows = /^\s/.test(text.slice(caret));
  return splice(text, q.start, caret, `#${handle}${follows ? "" : " "}`);
}

// Picking a command: the query and any white space after it go.
export function pickCommandText(text: string, q: { start: number }, caret: number) {
  const after = text.slice(caret).match(/^\s*/)?.[0].length ?? 0;
  return splice(text, q.start, caret + after, "");
}

// ---- the chips of a sent message

export interface Chip {
  kind: "command" | "selection" | "file" | "snippet";
  label: string;
}

const CHIP_BLOCKS = /<selection source="([a-z]+)">\n([\s\S]*?)\n<\/selection>|<file name="([^"]*)" mediaType="[^"]*">\n([\s\S]*?)\n<\/file>|<snippet name="([^"]*)">\n[\s\S]*?\n<\/snippet>/g;

const lines = (s: string) => (s === "" ? 0 : s.split("\n").length);
const lineCount = (n: number) => `${n} line${n === 1 ? "" : "s"}`;

// A user message as the chat shows it: chips for the command and the blocks, then the text.
export function displayUserText(text: string): { chips: Chip[]; text: string } {
  const chips: Chip[] = [];
  let rest = text;
  const m = COMMAND_MARKER.exec(rest);
  if (m) {
    chips.push({ kind: "command", label: `/${m[1]}` });
    rest = rest.slice(m[0].length);
  }
  rest = rest.replace(CHIP_BLOCKS, (_w, source?: string, sel?: string, file?: string, body?: string, snippet?: string) => {
    if (source !== undefined) chips.push({ kind: "selection", label: `${source === "editor" ? "Editor" : "Terminal"} selection · ${lineCount(lines(sel ?? ""))}` });
    else if (file !== undefined) chips.push({ kind: "file", label: `${file} · ${lineCount(lines(body ?? ""))}` });
    else chips.push({ kind: "snippet", label: `#${snippet}` });
    return "";
  });
  return { chips, text: rest.trim() };
}
