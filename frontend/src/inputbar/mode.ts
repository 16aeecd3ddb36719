// Which input the bar shows: the shell line or the assistant's composer.
export type InputMode = "shell" | "ai";

export const TOGGLE_EVENT = "vorn:toggle-block-input";

// A block terminal shows the chosen input once a composer exists, the shell line before; any other
// tab only ever asks the assistant.
export function effectiveMode(o: { blockTerminal: boolean; composer: boolean; chosen: InputMode }): InputMode {
  if (!o.blockTerminal) return "ai";
  return o.composer ? o.chosen : "shell";
}

export const otherMode = (m: InputMode): InputMode => (m === "shell" ? "ai" : "shell");

// The shell came back to its prompt (the branch chip asks again then).
export const promptReturned = (before: string, after: string) => before !== "prompt" && after === "prompt";
