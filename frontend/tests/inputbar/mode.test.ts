// Which input the bar shows, and when the branch chip asks again.
import { describe, expect, it } from "vitest";

import { effectiveMode, promptReturned, type InputMode } from "../../src/inputbar/mode";

describe("the effective input mode", () => {
  const cases: [string, { blockTerminal: boolean; composer: boolean; chosen: InputMode }, InputMode][] = [
    ["block terminal without composer: the shell line, whatever was chosen", { blockTerminal: true, composer: false, chosen: "ai" }, "shell"],
    ["block terminal without composer, shell chosen", { blockTerminal: true, composer: false, chosen: "shell" }, "shell"],
    ["block terminal with composer: the chosen shell", { blockTerminal: true, composer: true, chosen: "shell" }, "shell"],
    ["block terminal with composer: the chosen AI", { blockTerminal: true, composer: true, chosen: "ai" }, "ai"],
    ["other tab with composer", { blockTerminal: false, composer: true, chosen: "shell" }, "ai"],
    ["other tab without composer", { blockTerminal: false, composer: false, chosen: "shell" }, "ai"],
  ];
  it.each(cases)("%s", (_name, input, mode) => expect(effectiveMode(input)).toBe(mode));
});

describe("the prompt-return count", () => {
  it("counts a return to the prompt from a running command or a full-screen program, nothing else", () => {
    const modes = ["prompt", "running", "prompt", "prompt", "alt", "running", "prompt"];
    let returns = 0;
    for (let i = 1; i < modes.length; i++) if (promptReturned(modes[i - 1], modes[i])) returns++;
    expect(returns).toBe(2);
  });
});
