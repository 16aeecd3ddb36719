// The preset chosen for a language key, and install hints that work on this system.
import { describe, expect, it } from "vitest";

import { BUILTIN_PRESETS, allPresets, choosePreset } from "../../src/lsp/presets";

describe("the preset of a language key", () => {
  const presets = allPresets([]);
  it.each([
    [{}, "pyright"],
    [{ ruff: "enabled" }, "ruff"],
    [{ pyright: "dismissed" }, "ruff"],
    [{ pyright: "dismissed", ruff: "dismissed" }, "pyright"],
  ] as const)("py with %o is %s", (activation, id) => {
    expect(choosePreset(presets, "py", activation)?.id).toBe(id);
  });
  it("a key no preset lists has none, and custom servers follow the built-ins", () => {
    expect(choosePreset(presets, "nope", {})).toBeNull();
    const withCustom = allPresets([{ id: "my-py", name: "Mine", command: "my-py", args: [], languages: { py: "python" }, rootMarkers: [] }]);
    expect(choosePreset(withCustom, "py", { "my-py": "enabled" })?.id).toBe("my-py");
    expect(withCustom.at(-1)?.id).toBe("my-py");
  });
});

it("install hints are Debian, npm or the toolchains' own commands, never another system's package manager", () => {
  for (const p of BUILTIN_PRESETS) expect(p.install?.command ?? "", p.id).not.toMatch(/\b(brew|xcode-select|winget|choco)\b/);
  expect(BUILTIN_PRESETS.find((p) => p.id === "clangd")?.install?.command).toBe("sudo apt install clangd");
});
