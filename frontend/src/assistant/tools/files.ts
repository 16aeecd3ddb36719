// The file tools: read, list, search and change files through the back end, every path resolved
// against the terminal's cwd and checked in its given and its canonical form.
import { tool, type ToolSet } from "ai";
import { z } from "zod";

import { canonicalize, createDir, glob, grep, readCanonicalFile, readDir, readFile, writeFile, type CanonicalFileRead, type FileRead } from "../../frame/calls";
import { clock } from "../../lib/clock";
import { insideRoots } from "../../spaces";
import type { ReadCacheEntry, ToolContext } from "../loop/context";
import { baselineText, enqueue, planActive, queuedText } from "../review/plan";
import { applyEdits, type StringEdit } from "./edits";
import { checkReadPath, checkWritePath, resolveToolPath, textHash, type Refusal } from "./guards";
import { withPathLock } from "./lock";

export const READ_LINES = 2000;
export const READ_CHARS = 25_600;
const HIT_TEXT = 160;

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Checked = { path: string } | { error: string; path: string };

const sepOf = (p: string) => Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));

async function canonicalOr(path: string): Promise<string | null> {
  try {
    return await canonicalize(path);
  } catch {
    return null;
  }
}

// The path resolved against the cwd and checked as given.
function checkedAsGiven(raw: string, ctx: ToolContext, check: (p: string) => Refusal): Checked {
  let path: string;
  try {
    path = resolveToolPath(raw, ctx.getCwd());
  } catch (e) {
    return { error: errorText(e), path: raw };
  }
  const refusal = check(path);
  return refusal ? { error: refusal, path } : { path };
}

// The path resolved, checked as given, canonicalised and checked again.
async function checked(raw: string, ctx: ToolContext, check: (p: string) => Refusal, write: boolean): Promise<Checked> {
  const given = checkedAsGiven(raw, ctx, check);
  if ("error" in given) return given;
  const { path } = given;
  let canon = await canonicalOr(path);
  // A file not there yet: its folder's canonical form with its name.
  const cut = sepOf(path);
  if (canon === null && write && cut > 0) {
    const parent = await canonicalOr(path.slice(0, cut));
    if (parent !== null) canon = parent.replace(/[\\/]$/, "") + path.slice(cut);
  }
  if (canon === null) return { path };
  const again = check(canon);
  return again ? { error: again, path: canon } : { path: canon };
}

export const checkedRead = (raw: string, ctx: ToolContext) => checked(raw, ctx, checkReadPath, false);
export const checkedWrite = (raw: string, ctx: ToolContext) => checked(raw, ctx, checkWritePath, true);

// Reads outside every root folder of the space wait for the person, who is shown the canonical
// path. A call then reads that path and no other: a link changed after the card was shown, or a
// call that could not ask (a subagent's), is refused.
const askedOutside = new Map<string, string>();
export const outsideReadPath = (callId: string): string | null => askedOutside.get(callId) ?? null;

async function outsideRefusal(path: string, ctx: ToolContext, callId: string): Promise<Refusal> {
  if (await insideRoots(path, ctx.getSpaceRoots())) return null;
  if (askedOutside.get(callId) === path) return null;
  return `Refused: "${path}" is outside the folders of this space, and reading it was not approved.`;
}

// A checked path, refused when it lies outside the space and reading it was not approved.
async function approvedRead(c: Checked, ctx: ToolContext, callId: string): Promise<Checked> {
  if ("error" in c) return c;
  const outside = await outsideRefusal(c.path, ctx, callId);
  return outside ? { error: outside, path: c.path } : c;
}

// The approval test of a read tool: only a path that passes the read check and lies outside the
// space asks.
async function asksOutside(c: Checked, ctx: ToolContext, callId: string): Promise<boolean> {
  if ("error" in c || (await insideRoots(c.path, ctx.getSpaceRoots()))) return false;
  askedOutside.set(callId, c.path);
  return true;
}

// The root of a search: the given one, else the workspace root, else the cwd.
async function searchRoot(root: string | undefined, ctx: ToolContext): Promise<Checked> {
  if (root && root.trim()) return checkedRead(root, ctx);
  const base = ctx.getWorkspaceRoot() ?? ctx.getCwd();
  if (!base) return { error: "no workspace root or active cwd; pass `root` explicitly.", path: "" };
  return checkedRead(base, ctx);
}

function cutText(text: string): string {
  return text.length > HIT_TEXT ? `${text.slice(0, HIT_TEXT)}…[+${text.length - HIT_TEXT}]` : text;
}

// The window of lines [offset, offset + limit) a read answers, cut to the character limit. Lines
// are found by scanning for line feeds rather than splitting: a large file is not copied whole.
function window(text: string, offset: number, limit: number) {
  let total = 1;
  let from = offset === 0 ? 0 : -1;
  let to = -1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
    if (total === offset) from = at + 1;
    if (total === offset + limit) to = at;
    total++;
  }
  const end = Math.min(total, offset + limit);
  let content = from < 0 ? "" : text.slice(from, to < 0 ? text.length : to);
  const cut = content.length > READ_CHARS;
  if (cut) content = content.slice(0, READ_CHARS);
  return { content, total, end, more: end < total, cut };
}

// The bytes the back end reads back for a text it wrote (UTF-8; a lone surrogate becomes U+FFFD).
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// The cache entry after a change: what it rests on stays the read that showed the file. Its size
// is the file's in bytes, as a read answers it.
const entryAfterWrite = (prev: ReadCacheEntry | undefined, text: string, full: boolean): ReadCacheEntry => ({
  size: utf8Length(text),
  hash: textHash(text),
  whole: full || prev?.whole === true,
  ...(full || !prev?.readCallId ? {} : { readCallId: prev.readCallId }),
});

// The entry of a read. Its hash is taken in a task of its own after the answer went back (or when
// a later read asks first): on a large file it cost as much as the rest of the tool's own work.
function entryOfRead(size: number, text: string, readCallId: string, whole: boolean): ReadCacheEntry {
  let pending: string | null = text;
  let hash = 0;
  const entry: ReadCacheEntry = {
    size,
    readCallId,
    whole,
    get hash() {
      if (pending !== null) {
        hash = textHash(pending);
        pending = null;
      }
      return hash;
    },
  };
  clock.after(0, () => void entry.hash);
  return entry;
}

// A read checked in the path's given and canonical form. The back end reads a path that is its own
// canonical form at once and names the canonical form of any other, which is checked before it is read.
async function checkedReadFile(raw: string, ctx: ToolContext, callId: string): Promise<{ error: string; path: string } | { path: string; read: FileRead }> {
  const given = checkedAsGiven(raw, ctx, checkReadPath);
  if ("error" in given) return given;
  let { path } = given;
  try {
    // Only a path under a root of the space may be read before its canonical form is known.
    const r: CanonicalFileRead = (await insideRoots(path, ctx.getSpaceRoots())) ? await readCanonicalFile(path) : { kind: "canonical", path: await canonicalize(path) };
    if (r.kind !== "canonical") return { path, read: r };
    path = r.path;
    const again = checkReadPath(path) ?? (await outsideRefusal(path, ctx, callId));
    if (again) return { error: again, path };
    return { path, read: await readFile(path) };
  } catch (e) {
    return { error: errorText(e), path };
  }
}

async function readFileTool(input: { path: string; offset?: number; limit?: number }, ctx: ToolContext, callId: string) {
  const c = await checkedReadFile(input.path, ctx, callId);
  if ("error" in c) return c;
  const { path, read: r } = c;
  try {
    if (r.kind === "binary") return { error: "binary file refused", path, size: r.size };
    if (r.kind === "toolarge") return { error: `file too large (${r.size} bytes, limit ${r.limit})`, path };
    // The file's size in bytes, as the back end measured it.
    const size = r.size;
    const paged = input.offset !== undefined || input.limit !== undefined;
    const known = ctx.readCache.get(path);
    // "Unchanged" only repeats a read of the same range: after a paged read the model has not seen the rest.
    if (!paged && known?.whole && known.size === size && known.hash === textHash(r.content)) return { path, unchanged: true, size };
    ctx.readCache.set(path, entryOfRead(size, r.content, callId, !paged));
    if (!paged) {
      const w = window(r.content, 0, READ_LINES);
      const truncated = w.more || w.cut;
      return { path, content: w.content, size, total_lines: w.total, ...(truncated ? { truncated: true, hint: "call read_file with offset to continue" } : {}) };
    }
    const offset = input.offset ?? 0;
    const w = window(r.content, offset, input.limit ?? READ_LINES);
    return {
      path,
      content: w.content,
      size,
      total_lines: w.total,
      start_line: offset,
      end_line: w.end,
      ...(w.more || w.cut ? { truncated: true } : {}),
    };
  } catch (e) {
    return { error: errorText(e), path };
  }
}

async function editTool(kind: "edit" | "multi_edit", raw: string, edits: StringEdit[], ctx: ToolContext) {
  const c = await checkedWrite(raw, ctx);
  if ("error" in c) return c;
  const { path } = c;
  if (!ctx.readCache.has(path)) return { error: "must call read_file on this path first (read-before-edit invariant).", path };
  return withPathLock(path, async () => {
    const plan = planActive();
    let text: string | undefined = plan ? queuedText(path) : undefined;
    let original: string | undefined;
    if (text === undefined) {
      try {
        const r = await readFile(path);
        if (r.kind === "binary") return { error: "binary file refused", path };
        if (r.kind === "toolarge") return { error: `file too large (${r.size} bytes)`, path };
        text = original = r.content;
      } catch (e) {
        return { error: errorText(e), path };
      }
    }
    const out = applyEdits(text, edits);
    if (!out.ok) return { error: out.error, path };
    const done = { ok: true, replacements: out.replacements, bytesWritten: out.text.length, path };
    if (plan) {
      enqueue({ kind, path, originalContent: original ?? text, proposedContent: out.text, isNewFile: false });
      return done;
    }
    try {
      await writeFile(path, out.text);
    } catch (e) {
      return { error: errorText(e), path };
    }
    ctx.readCache.set(path, entryAfterWrite(ctx.readCache.get(path), out.text, false));
    return done;
  });
}

async function writeFileTool(raw: string, content: string, ctx: ToolContext) {
  const c = await checkedWrite(raw, ctx);
  if ("error" in c) return c;
  const { path } = c;
  return withPathLock(path, async () => {
    if (planActive()) {
      const base = await baselineText(path);
      enqueue({ kind: "write_file", path, originalContent: base.text, proposedContent: content, isNewFile: base.missing });
      return { path, queued_for_plan_review: true, ok: true };
    }
    try {
      await writeFile(path, content);
    } catch (e) {
      return { error: errorText(e), path };
    }
    ctx.readCache.set(path, entryAfterWrite(undefined, content, true));
    return { path, bytesWritten: content.length, ok: true };
  });
}

const editSchema = z.object({
  old_string: z.string().describe("Exact text to replace"),
  new_string: z.string().describe("Replacement text"),
  replace_all: z.boolean().optional().describe("Replace every occurrence"),
});

export function fileTools(ctx: ToolContext): ToolSet {
  return {
    read_file: tool({
      description:
        "Read a text file. Without offset/limit returns the first 2000 lines (cut at 25,600 characters); a re-read of an unchanged file answers {unchanged: true}. Use offset and limit to page through long files.",
      inputSchema: z.object({
        path: z.string().describe("Absolute path, or relative to the terminal's cwd"),
        offset: z.number().int().min(0).optional().describe("First line (0-based)"),
        limit: z.number().int().min(1).max(10000).optional().describe("Number of lines"),
      }),
      needsApproval: async (input, o) => asksOutside(await checkedRead(input.path, ctx), ctx, o.toolCallId),
      execute: (input, o) => readFileTool(input, ctx, o.toolCallId),
    }),
    list_directory: tool({
      description: "List a folder's entries (name and kind), hidden entries left out.",
      inputSchema: z.object({ path: z.string() }),
      needsApproval: async (input, o) => asksOutside(await checkedRead(input.path, ctx), ctx, o.toolCallId),
      execute: async ({ path: raw }, o) => {
        const c = await approvedRead(await checkedRead(raw, ctx), ctx, o.toolCallId);
        if ("error" in c) return c;
        try {
          const entries = await readDir(c.path, false, false);
          return { path: c.path, entries: entries.map((e) => ({ name: e.name, kind: e.kind })) };
        } catch (e) {
          return { error: errorText(e), path: c.path };
        }
      },
    }),
    grep: tool({
      description: "Search file contents with a regular expression under a root (default: the workspace root). Answers matching lines with their paths.",
      inputSchema: z.object({
        pattern: z.string().describe("Regular expression"),
        root: z.string().optional(),
        glob: z.array(z.string()).optional().describe("Include globs"),
        case_insensitive: z.boolean().optional(),
        max_results: z.number().int().min(1).max(500).optional(),
      }),
      needsApproval: async (input, o) => asksOutside(await searchRoot(input.root, ctx), ctx, o.toolCallId),
      execute: async (input, o) => {
        const c = await approvedRead(await searchRoot(input.root, ctx), ctx, o.toolCallId);
        if ("error" in c) return c;
        try {
          const r = await grep(input.pattern, c.path, {
            glob: input.glob,
            caseInsensitive: input.case_insensitive,
            maxResults: Math.min(input.max_results ?? 30, 500),
          });
          // The root is canonical and the search never follows links below it, so each hit's
          // path is its canonical one.
          const hits = r.hits.filter((h) => !checkReadPath(h.path)).map((h) => ({ path: h.path, rel: h.rel, line: h.line, text: cutText(h.text) }));
          return { root: c.path, hits, truncated: r.truncated, files_scanned: r.files_scanned };
        } catch (e) {
          return { error: errorText(e), path: c.path };
        }
      },
    }),
    glob: tool({
      description: "Find files by glob pattern under a root (default: the workspace root).",
      inputSchema: z.object({
        pattern: z.string(),
        root: z.string().optional(),
        max_results: z.number().int().min(1).max(2000).optional(),
      }),
      needsApproval: async (input, o) => asksOutside(await searchRoot(input.root, ctx), ctx, o.toolCallId),
      execute: async (input, o) => {
        const c = await approvedRead(await searchRoot(input.root, ctx), ctx, o.toolCallId);
        if ("error" in c) return c;
        try {
          const r = await glob(input.pattern, c.path, input.max_results);
          return { root: c.path, hits: r.hits.filter((h) => !checkReadPath(h.path)), truncated: r.truncated };
        } catch (e) {
          return { error: errorText(e), path: c.path };
        }
      },
    }),
    edit: tool({
      description:
        "Replace one exact, unique occurrence of old_string in a file (or every one with replace_all). The file must have been read with read_file first.",
      inputSchema: z.object({ path: z.string(), ...editSchema.shape }),
      needsApproval: true,
      execute: ({ path, ...e }) => editTool("edit", path, [e], ctx),
    }),
    multi_edit: tool({
      description: "Apply several edits to one file in order, all or nothing. The file must have been read with read_file first.",
      inputSchema: z.object({ path: z.string(), edits: z.array(editSchema).min(1) }),
      needsApproval: true,
      execute: ({ path, edits }) => editTool("multi_edit", path, edits, ctx),
    }),
    write_file: tool({
      description: "Write a whole file, creating it or replacing its text.",
      inputSchema: z.object({ path: z.string(), content: z.string() }),
      needsApproval: true,
      execute: ({ path, content }) => writeFileTool(path, content, ctx),
    }),
    create_directory: tool({
      description: "Create a folder and any missing parents.",
      inputSchema: z.object({ path: z.string() }),
      needsApproval: true,
      execute: async ({ path: raw }) => {
        const c = await checkedWrite(raw, ctx);
        if ("error" in c) return c;
        if (planActive()) {
          enqueue({ kind: "create_directory", path: c.path, originalContent: "", proposedContent: "", isNewFile: true, description: "Create directory" });
          return { path: c.path, queued_for_plan_review: true, ok: true };
        }
        try {
          await createDir(c.path);
          return { path: c.path, ok: true };
        } catch (e) {
          return { error: errorText(e), path: c.path };
        }
      },
    }),
  };
}
