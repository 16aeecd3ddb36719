// What the product's sources may not hold, read as text: the end-to-end tests' hooks live in their own
// entry under tests/, never in the page's code; every fixed delay goes through the one clock, which
// tests replace.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

import { expect, test } from "vitest";

const root = join(process.cwd(), "src");
const files = (readdirSync(root, { recursive: true }) as string[]).filter((f) => /\.tsx?$/.test(f)).map((f) => join(root, f));
const holding = (pattern: RegExp) => files.filter((f) => pattern.test(readFileSync(f, "utf8"))).map((f) => relative(root, f)).sort();

test("no test hook in the product", () => {
  expect(holding(/__VORN_TEST__|VORN_TEST_HOOKS|testHook/)).toEqual([]);
});

test("no timer outside the clock", () => {
  expect(holding(/\b(?:set|clear)(?:Timeout|Interval)\b/).filter((f) => f !== join("lib", "clock.ts"))).toEqual([]);
});
