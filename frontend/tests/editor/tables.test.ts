// The editor's pure rules, as tables: line endings, the indent unit, language resolution, formatter
// choice and command lines, run outcomes and size labels.
import { describe, expect, it } from "vitest";

import { formatCommand, formatFailure, NO_CUSTOM_COMMAND, pickFormatter } from "../../src/editor/formatters";
import { findLanguage, languageKey, languageName, LANGUAGES, menuLanguages } from "../../src/editor/languages";
import { PALETTES } from "../../src/editor/palettes";
import { detectIndent, detectLineEnding, fromLf, middleChange, sizeLabel, toLf } from "../../src/editor/text";
import { CONTROL_CHAR_REFUSAL } from "../../src/lib/shell-quote";
import { EDITOR_THEME_IDS } from "../../src/prefs/store";

describe("line endings", () => {
  it.each([
    ["CR LF throughout", "a\r\nb\r\nc\r\n", "\r\n", "a\nb\nc\n"],
    ["LF throughout", "a\nb\n", "\n", "a\nb\n"],
    ["mixed, LF majority", "a\r\nb\nc\nd", "\n", "a\nb\nc\nd"],
    ["mixed, CR LF majority", "a\r\nb\r\nc\n", "\r\n", "a\nb\nc\n"],
    ["a tie goes to LF", "a\r\nb\n", "\n", "a\nb\n"],
    ["lone CR becomes LF and counts for neither", "a\rb\r\nc", "\r\n", "a\nb\nc"],
    ["no line end", "abc", "\n", "abc"],
  ])("%s", (_name, text, eol, lf) => {
    expect(detectLineEnding(text)).toBe(eol);
    expect(toLf(text)).toBe(lf);
  });

  it("writes the editor's text back with the file's ending on every line", () => {
    expect(fromLf("a\nb\n\nc", "\r\n")).toBe("a\r\nb\r\n\r\nc");
    expect(fromLf("a\nb", "\n")).toBe("a\nb");
  });
});

describe("indent unit", () => {
  it.each([
    ["four-space steps", "fn x\n    a\n        b\n    c\n        d\n", { spaces: 4 }],
    ["two-space steps", "a\n  b\n    c\n  d\n    e\n", { spaces: 2 }],
    ["tabs outnumber spaces", "a\n\tb\n\tc\n  d\n", { tab: true }],
    ["no indented lines: the default", "a\nb\n", { spaces: 2 }],
    ["a tie of steps goes to the smaller", "a\n  b\n    c\n  x\n      y\n      z\n", { spaces: 2 }],
    ["steps outside 2..8 are not counted", " a\n  b\n            c\n", { spaces: 2 }],
    ["space lines but no step: the default", "a\n    b\nc\n    d\n", { spaces: 2 }],
    ["blank lines of spaces count for nothing", "a\n    \n\tb\n", { tab: true }],
  ])("%s", (_name, text, unit) => expect(detectIndent(text)).toEqual(unit));

  it("looks at the first 1000 lines only", () => {
    const head = "x\n".repeat(1000);
    expect(detectIndent(head + "\tone\n\ttwo\n")).toEqual({ spaces: 2 });
  });
});

describe("language resolution", () => {
  it.each([
    ["Dockerfile.dev", "Dockerfile", "dockerfile"],
    ["Dockerfile", "Dockerfile", "dockerfile"],
    ["x.test.ts", "TypeScript", "ts"],
    ["src/App.TSX", "TypeScript React", "tsx"],
    ["lib.mjs", "JavaScript", "js"],
    ["Gemfile", "Ruby", "rb"],
    ["CMakeLists.txt", "CMake", "cmake"],
    [".env", "Dotenv", "env"],
    [".env.local", "Dotenv", "env"],
    [".eslintrc", "JSON", "json"],
    ["nginx.conf", "nginx", "conf"],
    ["theme.vorn-theme", "Vorn Theme", "vorn-theme"],
    ["README", "Readme", ""],
    ["notes.", "Notes.", ""],
    ["archive.xyz", "Archive.xyz", "xyz"],
    ["", "Plain Text", ""],
  ])("%s", (path, name, key) => {
    expect(languageName(path)).toBe(name);
    expect(languageKey(path)).toBe(key);
  });

  it("an override language decides the key", () => {
    expect(languageKey("script.txt", "py")).toBe("py");
  });

  it("holds 50 entries, listed in the menu by name", () => {
    expect(LANGUAGES).toHaveLength(50);
    const names = menuLanguages().map((l) => l.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)));
    expect(findLanguage("a.plsql")?.selectable).toBe(false);
  });

  it("has a palette for every editor theme", () => {
    expect(EDITOR_THEME_IDS.filter((id) => !PALETTES[id])).toEqual([]);
  });
});

describe("formatters", () => {
  const prefs = (editorFormatter: string, byLang: Record<string, string> = {}) => ({ editorFormatter, editorFormatterByLang: byLang });
  it.each([
    ["py", prefs("prettier"), "lsp"],
    ["ts", prefs("prettier"), "prettier"],
    ["sh", prefs("shfmt"), "shfmt"],
    ["rs", prefs("custom"), "custom"],
    ["go", prefs("lsp"), "lsp"],
    ["py", prefs("prettier", { py: "ruff" }), "ruff"],
    ["js", prefs("unknown"), "lsp"],
  ])("%s with %o formats with %s", (key, p, id) => expect(pickFormatter(key, p)).toBe(id));

  it.each([
    ["shfmt", "/w/a.sh", "", { command: "shfmt -w /w/a.sh" }],
    ["rustfmt", "/w/it's here.rs", "", { command: "rustfmt --edition 2021 '/w/it'\\''s here.rs'" }],
    ["custom", "/w/a b.py", "  black -q {file} && echo {file} ", { command: "black -q '/w/a b.py' && echo '/w/a b.py'" }],
    ["custom", "/w/a.py", "black -q", { command: "black -q /w/a.py" }],
    ["custom", "/w/a.py", "   ", { error: NO_CUSTOM_COMMAND }],
    ["shfmt", "/w/a\n.sh", "", { error: CONTROL_CHAR_REFUSAL }],
  ])("%s on %j", (id, path, custom, out) => expect(formatCommand(id, path, custom)).toEqual(out));

  it.each([
    [{ stdout: "", stderr: "", exit_code: 0, timed_out: false }, null],
    [{ stdout: "", stderr: "x", exit_code: null, timed_out: true }, "shfmt timed out"],
    [{ stdout: "", stderr: "  \n", exit_code: 1, timed_out: false }, "shfmt failed"],
    [{ stdout: "", stderr: `${"e".repeat(400)}TAIL\n`, exit_code: 2, timed_out: false }, `${"e".repeat(296)}TAIL`],
  ])("outcome %#", (r, text) => expect(formatFailure("shfmt", r)).toBe(text));
});

describe("texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [62914560, "60.0 MB"],
  ])("%d bytes read %s", (n, label) => expect(sizeLabel(n)).toBe(label));

  it.each([
    ["abcdef", "abXYef", { from: 2, to: 4, insert: "XY" }],
    ["aaa", "aaaa", { from: 3, to: 3, insert: "a" }],
    ["abc", "", { from: 0, to: 3, insert: "" }],
    ["same", "same", null],
  ])("the changed middle of %j to %j", (a, b, c) => expect(middleChange(a, b)).toEqual(c));
});
