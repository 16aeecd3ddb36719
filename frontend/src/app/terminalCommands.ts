// The terminal view's commands in the main window, through its public interface, and the labels
// of the keys its hints name.
import { joinKeys } from "../frame/platform";
import { clearFocusedTerminal, navigateFocusedBlocks, setTerminalHost } from "../terminal";
import { blockTabActive } from "../workbench/builtins";
import { commandChips, focusInTerminal, registerCommands } from "../workbench/commands";

export function registerTerminalCommands(): void {
  registerCommands([
    { id: "terminal.clear", enabled: focusInTerminal, run: () => clearFocusedTerminal() },
    { id: "blocks.prev", enabled: blockTabActive, run: () => navigateFocusedBlocks(-1) },
    { id: "blocks.next", enabled: blockTabActive, run: () => navigateFocusedBlocks(1) },
  ]);
  setTerminalHost({ shortcutLabel: (id) => joinKeys(...commandChips(id)) || null });
}
