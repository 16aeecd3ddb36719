// The language table: every language the editor knows, by extension and file name, with the loader
// of its mode; resolution of a file's language; modes loaded on first use and cached per key.
import { Language, LanguageDescription, LanguageSupport, StreamLanguage, type StreamParser } from "@codemirror/language";
import type { Extension } from "@codemirror/state";

export type ModeLoader = () => Promise<Extension>;

export interface LanguageEntry {
  name: string;
  extensions: string[];
  fileNames: string[];
  selectable: boolean;
  load: ModeLoader;
}

const legacy = (p: Promise<StreamParser<unknown>>): Promise<Extension> => p.then((m) => StreamLanguage.define(m));

const js = (o: { jsx?: boolean; typescript?: boolean }) => () => import("@codemirror/lang-javascript").then((m) => m.javascript(o));
const sqlDialect = (d: "StandardSQL" | "PostgreSQL" | "MySQL" | "SQLite" | "MariaSQL" | "MSSQL" | "PLSQL") => () =>
  import("@codemirror/lang-sql").then((m) => m.sql({ dialect: m[d] }));
const html = () => import("@codemirror/lang-html").then((m) => m.html());
const json = () => import("@codemirror/lang-json").then((m) => m.json());
const clike = (k: "csharp" | "kotlin" | "scala" | "dart" | "objectiveC") => () =>
  legacy(import("@codemirror/legacy-modes/mode/clike").then((m) => m[k]));

// The markdown mode highlights fenced blocks with the rest of the table; set below.
let markdownMode: ModeLoader = () => Promise.resolve([]);

const E = (name: string, extensions: string[], load: ModeLoader, selectable: boolean, fileNames: string[] = []): LanguageEntry => ({
  name,
  extensions,
  fileNames,
  selectable,
  load,
});

export const LANGUAGES: readonly LanguageEntry[] = [
  E("JavaScript", ["js", "cjs", "mjs"], js({}), true),
  E("TypeScript", ["ts", "cts", "mts"], js({ typescript: true }), true),
  E("JavaScript React", ["jsx"], js({ jsx: true }), true),
  E("TypeScript React", ["tsx"], js({ jsx: true, typescript: true }), true),
  E("Rust", ["rs"], () => import("@codemirror/lang-rust").then((m) => m.rust()), true),
  E("Go", ["go"], () => import("@codemirror/lang-go").then((m) => m.go()), true),
  E("Python", ["py"], () => import("@codemirror/lang-python").then((m) => m.python()), true),
  E("JSON", ["json", "jsonc", "json5"], json, true, [".eslintrc", ".babelrc", ".prettierrc"]),
  E("SQL", ["sql"], sqlDialect("StandardSQL"), true),
  E("PostgreSQL", ["psql", "pgsql"], sqlDialect("PostgreSQL"), false),
  E("MySQL", ["mysql"], sqlDialect("MySQL"), false),
  E("SQLite", ["sqlite"], sqlDialect("SQLite"), false),
  E("MariaDB", ["mariadb"], sqlDialect("MariaSQL"), false),
  E("MSSQL", ["mssql"], sqlDialect("MSSQL"), false),
  E("PL/SQL", ["plsql"], sqlDialect("PLSQL"), false),
  E("Markdown", ["md", "markdown"], () => markdownMode(), true),
  E("HTML", ["html", "htm", "svelte", "twig"], html, true),
  E("Astro", ["astro"], html, false),
  E("CSS", ["css"], () => import("@codemirror/lang-css").then((m) => m.css()), true),
  E("Vue", ["vue"], () => import("@codemirror/lang-vue").then((m) => m.vue()), false),
  E("PHP", ["php"], () => import("@codemirror/lang-php").then((m) => m.php()), false),
  E("C", ["c", "h"], () => import("@codemirror/lang-cpp").then((m) => m.cpp()), true),
  E("C++", ["cpp", "cc", "cxx", "hpp", "hxx"], () => import("@codemirror/lang-cpp").then((m) => m.cpp()), true),
  E("C#", ["cs"], clike("csharp"), true),
  E("Java", ["java"], () => import("@codemirror/lang-java").then((m) => m.java()), true),
  E("Kotlin", ["kt", "kts"], clike("kotlin"), true),
  E("Scala", ["scala", "sc"], clike("scala"), false),
  E("Swift", ["swift"], () => legacy(import("@codemirror/legacy-modes/mode/swift").then((m) => m.swift)), true),
  E("Ruby", ["rb", "rake", "gemspec", "ru"], () => legacy(import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)), true, [
    "gemfile",
    "rakefile",
    "podfile",
    "fastfile",
    "guardfile",
    "brewfile",
  ]),
  E("Shell", ["sh", "bash", "zsh"], () => legacy(import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell)), true),
  E("TOML", ["toml"], () => legacy(import("@codemirror/legacy-modes/mode/toml").then((m) => m.toml)), true),
  E("YAML", ["yaml", "yml"], () => import("@codemirror/lang-yaml").then((m) => m.yaml()), true, [
    "pubspec.yaml",
    "pubspec.lock",
    "analysis_options.yaml",
  ]),
  E("Dockerfile", ["dockerfile"], () => legacy(import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile)), false, [
    "dockerfile",
    "dockerfile.dev",
  ]),
  E("LaTeX", ["tex", "latex", "sty", "cls"], () => legacy(import("@codemirror/legacy-modes/mode/stex").then((m) => m.stex)), false),
  E("Dart", ["dart"], clike("dart"), false),
  E("Visual Basic", ["vb"], () => legacy(import("@codemirror/legacy-modes/mode/vb").then((m) => m.vb)), false),
  E("XML", ["xml", "iml", "xsd", "xsl", "xslt", "svg", "plist", "csproj", "props", "targets"], () =>
    import("@codemirror/lang-xml").then((m) => m.xml()), true),
  E("nginx", ["conf", "nginx"], () => legacy(import("@codemirror/legacy-modes/mode/nginx").then((m) => m.nginx)), false, ["nginx.conf"]),
  E("CMake", ["cmake"], () => legacy(import("@codemirror/legacy-modes/mode/cmake").then((m) => m.cmake)), false, ["cmakelists.txt"]),
  E("Dotenv", ["env"], () => legacy(import("@codemirror/legacy-modes/mode/properties").then((m) => m.properties)), false, [".env"]),
  E("Properties", ["ini", "cfg", "properties"], () =>
    legacy(import("@codemirror/legacy-modes/mode/properties").then((m) => m.properties)), false, [".editorconfig"]),
  E("Lua", ["lua"], () => legacy(import("@codemirror/legacy-modes/mode/lua").then((m) => m.lua)), false),
  E("PowerShell", ["ps1", "psm1", "psd1"], () => legacy(import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)), false),
  E("Perl", ["pl", "pm"], () => legacy(import("@codemirror/legacy-modes/mode/perl").then((m) => m.perl)), false),
  E("Groovy", ["groovy", "gradle"], () => legacy(import("@codemirror/legacy-modes/mode/groovy").then((m) => m.groovy)), false),
  E("Clojure", ["clj", "cljs", "cljc", "edn"], () => legacy(import("@codemirror/legacy-modes/mode/clojure").then((m) => m.clojure)), false),
  E("Haskell", ["hs"], () => legacy(import("@codemirror/legacy-modes/mode/haskell").then((m) => m.haskell)), false),
  E("Diff", ["diff", "patch"], () => legacy(import("@codemirror/legacy-modes/mode/diff").then((m) => m.diff)), false),
  E("Proto", ["proto"], () => legacy(import("@codemirror/legacy-modes/mode/protobuf").then((m) => m.protobuf)), false),
  E("Vorn Theme", ["vorn-theme"], () => Promise.all([json(), import("./swatches").then((m) => m.colourSwatches())]), false),
];

const byExtension = new Map<string, LanguageEntry>();
const byFileName = new Map<string, LanguageEntry>();
for (const e of LANGUAGES) {
  for (const x of e.extensions) if (!byExtension.has(x)) byExtension.set(x, e);
  for (const f of e.fileNames) if (!byFileName.has(f)) byFileName.set(f, e);
}

export const entryForExtension = (ext: string) => byExtension.get(ext.toLowerCase()) ?? null;

const lastSegment = (path: string) => path.split(/[\\/]/).pop() ?? "";

// The extension of a name: the text after its last ".", none without a dot or when it ends in one.
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

// A file's entry: by its whole name, else by its extension, else by the part before the first dot
// (a leading dot is part of that name: ".env.local" is looked up as ".env").
export function findLanguage(path: string): LanguageEntry | null {
  const name = lastSegment(path).toLowerCase();
  if (!name) return null;
  const whole = byFileName.get(name);
  if (whole) return whole;
  const ext = extensionOf(name);
  const byExt = ext ? byExtension.get(ext) : undefined;
  if (byExt) return byExt;
  const dot = name.indexOf(".", 1);
  return dot > 0 ? (byFileName.get(name.slice(0, dot)) ?? null) : null;
}

// The name shown for a file's language.
export function languageName(path: string): string {
  const entry = findLanguage(path);
  if (entry) return entry.name;
  const name = lastSegment(path).toLowerCase();
  return name ? name[0]?.toUpperCase() + name.slice(1) : "Plain Text";
}

// The path the language lookups use: the override language as "dummy.{ext}", else the file.
export const lookupPath = (path: string, override?: string | null) => (override ? `dummy.${override}` : path);

// The key for formatters and servers: the override, else the entry's first extension, else the
// file's own extension ("js" for a ".mjs" file).
export function languageKey(path: string, override?: string | null): string {
  if (override) return override.toLowerCase();
  const entry = findLanguage(path);
  return entry?.extensions[0] ?? extensionOf(lastSegment(path)) ?? "";
}

// The lookup key of a mode: the entry's first extension; unknown files have their own extension.
const modeKey = (path: string) => {
  const entry = findLanguage(path);
  return entry ? `=${entry.name}` : `.${extensionOf(lastSegment(path)) ?? ""}`;
};

const modes = new Map<string, Promise<Extension | null>>();
const loaded = new Map<string, Extension | null>();

// The mode of a file (or an override's "dummy.{ext}"), loaded once per key; none for unknown files.
export function loadMode(path: string): Promise<Extension | null> {
  const key = modeKey(path);
  let p = modes.get(key);
  if (!p) {
    const entry = findLanguage(path);
    p = entry ? entry.load().catch((e) => (console.error("[editor] language mode failed:", entry.name, e), null)) : Promise.resolve(null);
    p.then((mode) => loaded.set(key, mode));
    modes.set(key, p);
  }
  return p;
}

// The mode of a file if it has loaded already (null for none), else undefined: for views that can
// then be made at once.
export const loadedMode = (path: string): Extension | null | undefined => loaded.get(modeKey(path));

// The tab's language menu: every entry by name; the settings pages: the selectable ones.
export const menuLanguages = () => [...LANGUAGES].sort((a, b) => a.name.localeCompare(b.name));
export const selectableLanguages = () => LANGUAGES.filter((e) => e.selectable);

// A mode extension as a language support (legacy modes are plain languages).
function asSupport(ext: Extension): LanguageSupport {
  if (ext instanceof LanguageSupport) return ext;
  if (ext instanceof Language) return new LanguageSupport(ext);
  throw new Error("not a language mode");
}

// Fenced blocks of markdown use the table (without Markdown and the theme format); the entries'
// extensions serve as fence words.
const fenceDescriptions = LANGUAGES.filter((e) => e.name !== "Markdown" && e.name !== "Vorn Theme").map((e) =>
  LanguageDescription.of({ name: e.name, alias: e.extensions, extensions: e.extensions, load: () => e.load().then(asSupport) }),
);

markdownMode = () => import("@codemirror/lang-markdown").then((m) => m.markdown({ codeLanguages: fenceDescriptions }));
