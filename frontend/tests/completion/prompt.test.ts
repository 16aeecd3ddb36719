// The cleaning of a model's answer at the caret, the caret rules of automatic requests, and the prompt.
import { describe, expect, it } from "vitest";

import { caretAllows, cleanAnswer, userPrompt, type CaretContext } from "../../src/completion/prompt";

const at = (prefix: string, suffix = "", indentUnit = "  "): CaretContext => ({ prefix, suffix, language: "ts", path: "/w/a.ts", indentUnit });

describe("cleanAnswer", () => {
  const seven = ["a1", "a2", "a3", "a4", "a5", "a6", "a7"].join("\n");
  const cases: [name: string, answer: string, c: CaretContext, out: string][] = [
    ["drops the part of the word already typed", "return value;", at("function f() {\n  re", "\n}"), "turn value;"],
    ["unwraps one fenced block", "```ts\nconst x = 1;\n```", at("  ", ""), "const x = 1;"],
    ["removes a leading cursor mark", "<|cursor|>foo()", at("x = ", ""), "foo()"],
    ["keeps six lines of seven", seven, at("// list\n", ""), seven.split("\n").slice(0, 6).join("\n")],
    ["keeps the first line when text other than closers follows the caret", seven, at("// list\n", " + y"), "a1"],
    ["drops the end that repeats the suffix", "a + b);", at("sum(", ");"), "a + b"],
    ["drops the white space of a blank line already typed", "    return 1;", at("{\n    ", "\n}", "    "), "return 1;"],
    ["gives nothing for an answer that repeats the current line", "  let total = 0;", at("  let total = 0;", ""), ""],
    ["gives nothing for a long answer found in the prefix", "const result = compute(a, b);", at("const result = compute(a,   b);\nfoo();\n", ""), ""],
    ["opens a new line after an opening brace", "  return 1;\n}", at("function f() {", ""), "\n  return 1;\n}"],
    ["turns space indents into tabs for a tab-indented file", "if (x) {\n        y();\n    }", at("\t", "", "\t"), "if (x) {\n\t\ty();\n\t}"],
    ["lines up a closer under its opener's line", "if (x) {\n    y();\n        }", at("  ", "", "  "), "if (x) {\n    y();\n  }"],
    ["empty answer", "", at("x"), ""],
  ];
  for (const [name, answer, c, out] of cases) it(name, () => expect(cleanAnswer(answer, c)).toBe(out));
});

describe("caretAllows", () => {
  const cases: [doc: string, pos: number, ok: boolean][] = [
    ["", 0, false],
    ["ret", 3, true],
    ["retx", 3, false], // inside a word
    ["re$", 2, false],
    ["a ", 2, false], // one character that is not white space
    ["ab(", 3, true],
    ["x = f(y)", 7, true],
  ];
  for (const [doc, pos, ok] of cases) it(`${JSON.stringify(doc)} at ${pos}`, () => expect(caretAllows(doc, pos)).toBe(ok));
});

it("the user prompt frames the windows around the caret with the file's metadata", () => {
  const prompt = userPrompt({ ...at("x".repeat(5000) + "let a", "b".repeat(3000), "\t") });
  const lines = prompt.split("\n");
  expect(lines.slice(0, 5)).toEqual(["File: /w/a.ts", "", "Language: ts", "", "Indent: tabs"]);
  expect(prompt).toContain(`PREFIX:\n<<<\n${"x".repeat(3995)}let a\n>>>\nSUFFIX:\n<<<\n${"b".repeat(2000)}\n>>>\nOutput the text to insert at the cursor.`);
});
