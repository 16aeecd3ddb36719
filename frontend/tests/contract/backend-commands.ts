// Reads the back end's command tables and, for every command, the argument keys its handler decodes
// (following the helpers it hands its arguments to), which of them it requires, the request headers
// it reads and whether it takes a raw body. It reads the sources by shape, not by file: a table
// entry is {"name", …Mode::…, handler}, a decoder is a method of the argument class taking a key.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

export interface BackendCommand {
  name: string;
  file: string;
  // Argument key -> required.
  args: Map<string, boolean>;
  headers: Set<string>;
  raw: boolean;
}

interface Source {
  file: string;
  text: string;
}

interface FnDef {
  name: string;
  file: string;
  params: { name: string; type: string; literal: string | null }[];
  body: string;
}

// Comments blanked, string literals kept.
function stripComments(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === "\\" ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (text.startsWith("//", i)) {
      while (i < text.length && text[i] !== "\n") i++;
    } else if (text.startsWith("/*", i)) {
      const end = text.indexOf("*/", i + 2);
      i = end < 0 ? text.length : end + 2;
      out += " ";
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// The index just past the bracket that closes the one at `open`, skipping string literals.
function closing(text: string, open: number): number {
  const pair: Record<string, string> = { "(": ")", "{": "}", "[": "]", "<": ">" };
  const o = text[open] as string;
  const c = pair[o] as string;
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') {
      i++;
      while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
      continue;
    }
    if (ch === o) depth++;
    else if (ch === c && --depth === 0) return i + 1;
  }
  return -1;
}

// Splits at the commas outside any brackets.
function topLevel(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const ch = list[i] as string;
    if (ch === '"') {
      i++;
      while (i < list.length && list[i] !== '"') i += list[i] === "\\" ? 2 : 1;
    } else if ("([{<".includes(ch)) depth++;
    else if (")]}>".includes(ch)) depth--;
    else if (ch === "," && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  const last = list.slice(start).trim();
  if (last) out.push(last);
  return out;
}

function parseParams(list: string): FnDef["params"] {
  return topLevel(list).map((p) => {
    const [decl, dflt] = p.split(/=(.*)/s, 2) as [string, string | undefined];
    const name = /([A-Za-z_]\w*)\s*(?:\[\s*\])?\s*$/.exec(decl)?.[1] ?? "";
    const literal = dflt !== undefined ? (/^\s*"([^"]*)"\s*$/.exec(dflt)?.[1] ?? null) : null;
    return { name, type: decl.slice(0, decl.length - name.length).trim(), literal };
  });
}

const KEYWORDS = new Set(["if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert", "throw", "new", "delete"]);

function readSources(root: string): Source[] {
  const out: Source[] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cpp|hpp|h)$/.test(e.name)) out.push({ file: relative(root, p), text: stripComments(readFileSync(p, "utf8")) });
    }
  };
  walk(root);
  return out;
}

// Free functions with bodies, and the string defaults of their parameters from any declaration.
function indexFunctions(sources: Source[]): { defs: Map<string, FnDef[]>; defaults: Map<string, Map<number, string>> } {
  const defs = new Map<string, FnDef[]>();
  const defaults = new Map<string, Map<number, string>>();
  const head = /\b([A-Za-z_]\w*)\s*\(/g;
  for (const { file, text } of sources) {
    for (const m of text.matchAll(head)) {
      const name = m[1] as string;
      if (KEYWORDS.has(name)) continue;
      const open = (m.index as number) + m[0].length - 1;
      const close = closing(text, open);
      if (close < 0) continue;
      const params = text.slice(open + 1, close - 1);
      const after = /^\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>,\s&*]+?)?\s*([{;])/.exec(text.slice(close));
      if (!after) continue;
      const parsed = parseParams(params);
      for (const [i, p] of parsed.entries()) {
        if (p.literal === null || !p.type) continue;
        if (!defaults.has(name)) defaults.set(name, new Map());
        defaults.get(name)?.set(i, p.literal);
      }
      if (after[1] !== "{") continue;
      const bodyOpen = close + after[0].length - 1;
      const bodyClose = closing(text, bodyOpen);
      if (bodyClose < 0) continue;
      const def: FnDef = { name, file, params: parsed, body: text.slice(bodyOpen, bodyClose) };
      defs.set(name, [...(defs.get(name) ?? []), def]);
    }
  }
  return { defs, defaults };
}

// The decoders: methods of the argument class whose one parameter is the key. A method answering
// an optional value or a pointer reads an optional argument; the others require theirs.
function readDecoders(sources: Source[]): Map<string, boolean> {
  for (const { text } of sources) {
    const at = /\bclass\s+Args\b[^;{]*\{/.exec(text);
    if (!at) continue;
    const open = (at.index as number) + at[0].length - 1;
    const body = text.slice(open, closing(text, open));
    const out = new Map<string, boolean>();
    for (const m of body.matchAll(/^\s*((?:const\s+)?[\w:]+(?:<[^;{}]*>)?\s*[&*]?)\s*(\w+)\s*\(\s*std::string_view\s+\w+\s*\)\s*const\s*;/gm)) {
      const type = (m[1] as string).trim();
      if (type === "void") continue;
      out.set(m[2] as string, !(type.startsWith("std::optional") || type.endsWith("*")));
    }
    if (out.size > 0) return out;
  }
  throw new Error("no argument decoder class found under src/");
}

export function readBackendCommands(srcRoot: string): Map<string, BackendCommand> {
  const sources = readSources(srcRoot);
  const { defs, defaults } = indexFunctions(sources);
  const decoders = readDecoders(sources);
  const decoderCall = new RegExp(`\\.\\s*(${[...decoders.keys()].join("|")})\\s*\\(\\s*(?:"([^"]*)"|([A-Za-z_]\\w*))\\s*[,)]`, "g");
  const call = /\b([A-Za-z_]\w*)\s*(?:<[^;{}()]*>)?\s*\(/g;
  const takesArgs = (d: FnDef) => d.params.some((p) => /\b(Args|Request)\b/.test(p.type));

  function analyse(body: string, file: string, bindings: Map<string, string>, into: BackendCommand, seen: Set<string>): void {
    const locals = new Map(bindings);
    for (const m of body.matchAll(/\b(\w+)\s*=\s*"([^"]*)"/g)) if (!locals.has(m[1] as string)) locals.set(m[1] as string, m[2] as string);
    for (const m of body.matchAll(decoderCall)) {
      const key = m[2] ?? locals.get(m[3] as string);
      if (key === undefined) throw new Error(`${into.name}: the key of .${m[1]}(${m[3]}) in ${file} is not a text the reader can follow`);
      const required = decoders.get(m[1] as string) as boolean;
      into.args.set(key, (into.args.get(key) ?? false) || required);
    }
    for (const m of body.matchAll(/\.\s*header\s*\(\s*"([^"]+)"/g)) into.headers.add(m[1] as string);
    if (/\b(is_raw|raw_body)\s*\(/.test(body)) into.raw = true;
    for (const m of body.matchAll(call)) {
      const name = m[1] as string;
      // A member call (x.load(), p->get()) is no helper of this file's.
      if (/(\.|->)\s*$/.test(body.slice(Math.max(0, (m.index as number) - 3), m.index))) continue;
      const candidates = (defs.get(name) ?? []).filter(takesArgs);
      if (candidates.length === 0) continue;
      const open = (m.index as number) + m[0].length - 1;
      const args = topLevel(body.slice(open + 1, closing(body, open) - 1));
      const own = candidates.filter((d) => d.file === file);
      for (const d of own.length > 0 ? own : candidates) {
        const bound = new Map<string, string>();
        d.params.forEach((p, i) => {
          const a = args[i];
          const lit = a === undefined ? (defaults.get(name)?.get(i) ?? p.literal) : (/^"([^"]*)"$/.exec(a)?.[1] ?? locals.get(a) ?? null);
          if (lit !== null && lit !== undefined && p.name) bound.set(p.name, lit);
        });
        const key = `${d.file}:${name}:${[...bound].join(",")}`;
        if (seen.has(key)) continue;
        seen.add(key);
        analyse(d.body, d.file, bound, into, seen);
      }
    }
  }

  const out = new Map<string, BackendCommand>();
  const entry = /\{\s*"(\w+)"\s*,\s*[\w:]*\bMode::\w+\s*,\s*/g;
  for (const { file, text } of sources) {
    for (const m of text.matchAll(entry)) {
      const name = m[1] as string;
      // Entries of the shell's plug-in lists have the same shape; the list's type tells them apart.
      const types = [...text.slice(0, m.index).matchAll(/\b(Plugin)?Command\b/g)];
      if (types.at(-1)?.[1]) continue;
      const at = (m.index as number) + m[0].length;
      const cmd: BackendCommand = { name, file, args: new Map(), headers: new Set(), raw: false };
      if (text[at] === "[") {
        const bodyOpen = text.indexOf("{", closing(text, text.indexOf("(", at)));
        analyse(text.slice(bodyOpen, closing(text, bodyOpen)), file, new Map(), cmd, new Set());
      } else {
        const handler = (/^&?([\w:]+)/.exec(text.slice(at))?.[1] as string).split("::").pop() as string;
        const found = defs.get(handler) ?? [];
        const own = found.filter((d) => d.file === file);
        if (found.length === 0) throw new Error(`${name}: no body found for its handler ${handler}`);
        for (const d of own.length > 0 ? own : found) analyse(d.body, d.file, new Map(), cmd, new Set());
      }
      if (out.has(name)) throw new Error(`${name} is in two command tables: ${out.get(name)?.file} and ${file}`);
      out.set(name, cmd);
    }
  }
  return out;
}
