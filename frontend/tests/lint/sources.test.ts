// What the product's sources may not hold, read as text: the end-to-end tests' hooks live in their own
// entry under tests/, never in the page's code.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

import { expect, test } from "vitest";

const root = join(process.cwd(), "src");
const files = (readdirSync(root, { recursive: true }) as string[]).filter((f) => /\.tsx?$/.test(f)).map((f) => join(root, f));
const holding = (pattern: RegExp) => files.filter((f) => pattern.test(readFileSync(f, "utf8"))).map((f) => relative(root, f)).sort();

test("no test hook in the product", () => {
  expect(holding(/__VORN_TEST__|VORN_TEST_HOOKS|testHook/)).toEqual([]);
});
