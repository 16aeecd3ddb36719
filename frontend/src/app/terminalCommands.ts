// The terminal view's commands in the main window, through its public interface, and the labels
// of the keys its hints name.
import { isMac, joinKeys } from "../frame/platform";
import { clearFocusedTerminal, navigateFocusedBlocks, setTerminalHost, terminalShortcuts } from "../terminal";
import { blockTabActive } from "../workbench/builtins";
import { commandChips, focusInTerminal, registerCommands, withShortcuts } from "../workbench/commands";

export function registerTerminalCommands(): void {
  registerCommands(
    withShortcuts(terminalShortcuts(isMac), {
      "terminal.clear": { enabled: focusInTerminal, run: () => clearFocusedTerminal() },
      "terminal.toggleInput": { enabled: blockTabActive, run: () => window.dispatchEvent(new Event("vorn:toggle-block-input")) },
      "blocks.prev": { enabled: blockTabActive, run: () => navigateFocusedBlocks(-1) },
      "blocks.next": { enabled: blockTabActive, run: () => navigateFocusedBlocks(1) },
    }),
  );
  setTerminalHost({ shortcutLabel: (id) => joinKeys(...commandChips(id)) || null });
}
