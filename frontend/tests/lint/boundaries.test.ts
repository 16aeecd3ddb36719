// The import rules of the build's lint step, run on a small tree that breaks each rule once and
// keeps the allowed imports beside the forbidden ones.
import { createRequire } from "node:module";
import { join } from "node:path";

import { cruise, type ICruiseResult } from "dependency-cruiser";
import { expect, test } from "vitest";

const config = createRequire(join(process.cwd(), "package.json"))("./.dependency-cruiser.cjs");
const fixture = join(process.cwd(), "tests/fixtures/boundaries");

test("each rule names exactly the imports that break it", async () => {
  const { output } = await cruise(["src"], {
    baseDir: fixture,
    ruleSet: { forbidden: config.forbidden },
    tsPreCompilationDeps: true,
    validate: true,
  });
  const found = (output as ICruiseResult).summary.violations
    .map((v) => `${v.rule.name}: ${v.from} -> ${v.to}`)
    .sort();
  expect(found).toEqual(
    [
      "entries-are-leaves: src/beta/imports-entry.ts -> src/app/main.ts",
      "feature-through-index: src/beta/deep.ts -> src/alpha/inner.ts",
      "feature-through-index: src/future/reaches-in.ts -> src/beta/deep.ts",
      "no-circular: src/alpha/ping.ts -> src/alpha/pong.ts",
      "shared-below-features: src/workbench/names-a-feature.ts -> src/alpha/inner.ts",
      "ui-below-workbench: src/ui/widget.ts -> src/workbench/registry.ts",
    ].sort(),
  );
});
