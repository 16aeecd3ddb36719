// "Run" on a shell block of a rendered file: the block goes to the active terminal as a command
// line. The text comes from the workspace (a cloned README), so a block holding control characters
// is refused instead of being typed.
import { commandLineInput } from "../terminal";
import { toast } from "../ui/toasts";
import { isTerminal, type TerminalTab } from "../workbench/tabs";
import { terminalHost } from "../workbench/terminal-host";
import { wb } from "../workbench/store";

export const RUN_REFUSAL = "This code block contains control characters and was not sent to the terminal.";

// Anything but a line feed below the space, DEL and the C1 range.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/;

// The active terminal tab's leaf, else that of the terminal tab of the space used most recently.
export function activeTerminalLeaf(): number | null {
  const s = wb().tabs;
  const space = s.tabs.find((t) => t.id === s.activeId)?.spaceId ?? s.spaceForNew;
  const terminals = s.tabs.filter((t): t is TerminalTab => isTerminal(t) && t.spaceId === space && !t.cold);
  const byUse = [s.activeId, ...s.mru].map((id) => terminals.find((t) => t.id === id)).find(Boolean) ?? terminals[0];
  return byUse ? byUse.activeLeafId : null;
}

export function runInTerminal(code: string): boolean {
  const text = code.replace(/\r\n/g, "\n").replace(/\n+$/, "");
  if (CONTROL.test(text)) {
    toast(RUN_REFUSAL, "error", "code-run-refused");
    return false;
  }
  const leaf = activeTerminalLeaf();
  const host = terminalHost();
  if (leaf === null || !host) {
    toast("Open a terminal to run this block.", "warning", "code-run");
    return false;
  }
  return host.writeToLeaf(leaf, commandLineInput(text));
}
