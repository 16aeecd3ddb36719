// Highlighting of a code block's text (rendered markdown, chat answers) with the editor's modes:
// spans of text with token classes, parsers loaded on first use.
import { Language, LanguageSupport, StreamLanguage } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { highlightTree, tagHighlighter, tags as t } from "@lezer/highlight";

import type { CodeSpan } from "../ui/code";
import { loadMode } from "./languages";

// Code-block words to the file name whose mode highlights them; the rest have no mode.
const BY_KEY: Record<string, string> = {
  js: "x.js",
  jsx: "x.jsx",
  ts: "x.ts",
  tsx: "x.tsx",
  rust: "x.rs",
  go: "x.go",
  python: "x.py",
  json: "x.json",
  html: "x.html",
  css: "x.css",
  markdown: "x.md",
  php: "x.php",
  c: "x.c",
  cpp: "x.cpp",
  java: "x.java",
  csharp: "x.cs",
  kotlin: "x.kt",
  scala: "x.scala",
  dart: "x.dart",
  yaml: "x.yaml",
  toml: "x.toml",
  ruby: "x.rb",
  swift: "x.swift",
  lua: "x.lua",
  haskell: "x.hs",
  perl: "x.pl",
  dockerfile: "dockerfile",
  nginx: "x.conf",
  diff: "x.diff",
};
const ALIASES: Record<string, string> = {
  javascript: "js",
  mjs: "js",
  cjs: "js",
  typescript: "ts",
  rs: "rust",
  py: "python",
  md: "markdown",
  htm: "html",
  "c++": "cpp",
  cxx: "cpp",
  cc: "cpp",
  hpp: "cpp",
  hxx: "cpp",
  h: "c",
  "c#": "csharp",
  cs: "csharp",
  kt: "kotlin",
  kts: "kotlin",
  "objective-c": "objectivec",
  objc: "objectivec",
  m: "objectivec",
  yml: "yaml",
  rb: "ruby",
  rake: "ruby",
  gemspec: "ruby",
  ru: "ruby",
  pl: "perl",
  hs: "haskell",
  docker: "dockerfile",
  conf: "nginx",
  patch: "diff",
};

const extraModes: Record<string, () => Promise<Language>> = {
  objectivec: () => import("@codemirror/legacy-modes/mode/clike").then((m) => StreamLanguage.define(m.objectiveC)),
  r: () => import("@codemirror/legacy-modes/mode/r").then((m) => StreamLanguage.define(m.r)),
};

function languageIn(ext: Extension | null): Language | null {
  if (!ext) return null;
  if (ext instanceof LanguageSupport) return ext.language;
  if (ext instanceof Language) return ext;
  if (Array.isArray(ext)) for (const x of ext) {
    const l = languageIn(x);
    if (l) return l;
  }
  return null;
}

const cache = new Map<string, Promise<Language | null>>();
function parserFor(key: string): Promise<Language | null> {
  let p = cache.get(key);
  if (!p) {
    const extra = extraModes[key];
    const file = BY_KEY[key];
    p = extra ? extra() : file ? loadMode(file).then(languageIn) : Promise.resolve(null);
    p = p.catch(() => null);
    cache.set(key, p);
  }
  return p;
}

export const codeKey = (language: string) => ALIASES[language] ?? language;
export const hasHighlighting = (language: string) => {
  const k = codeKey(language);
  return k in BY_KEY || k in extraModes;
};

const classes = tagHighlighter([
  { tag: t.comment, class: "tok-comment" },
  { tag: [t.keyword, t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.self], class: "tok-keyword" },
  { tag: t.modifier, class: "tok-modifier" },
  { tag: [t.string, t.special(t.string), t.regexp, t.character], class: "tok-string" },
  { tag: t.number, class: "tok-number" },
  { tag: [t.bool, t.null, t.atom], class: "tok-atom" },
  { tag: t.definition(t.variableName), class: "tok-definition" },
  { tag: t.variableName, class: "tok-variable" },
  { tag: t.propertyName, class: "tok-property" },
  { tag: [t.typeName, t.className, t.namespace], class: "tok-type" },
  { tag: t.name, class: "tok-name" },
  { tag: t.tagName, class: "tok-tag" },
  { tag: t.attributeName, class: "tok-attribute" },
  { tag: [t.meta, t.processingInstruction], class: "tok-meta" },
  { tag: t.operator, class: "tok-operator" },
  { tag: [t.bracket, t.angleBracket], class: "tok-bracket" },
  { tag: [t.punctuation, t.separator], class: "tok-punctuation" },
  { tag: t.heading, class: "tok-heading" },
  { tag: [t.link, t.url], class: "tok-link" },
]);

// The code as spans with token classes; null when the language has no mode or it fails.
export async function highlightCode(code: string, language: string): Promise<CodeSpan[] | null> {
  const lang = await parserFor(codeKey(language));
  if (!lang) return null;
  try {
    const tree = lang.parser.parse(code);
    const out: CodeSpan[] = [];
    let at = 0;
    highlightTree(tree, classes, (from, to, cls) => {
      if (from > at) out.push({ text: code.slice(at, from), cls: "" });
      out.push({ text: code.slice(from, to), cls });
      at = to;
    });
    if (at < code.length) out.push({ text: code.slice(at), cls: "" });
    return out;
  } catch {
    return null;
  }
}
