// The terminal view's commands in the main window, through its public interface.
import { clearFocusedTerminal, navigateFocusedBlocks } from "../terminal";
import { blockTabActive, focusInTerminal } from "../workbench/builtins";
import { registerCommands } from "../workbench/commands";

export const registerTerminalCommands = () =>
  registerCommands([
    { id: "terminal.clear", when: focusInTerminal, run: () => clearFocusedTerminal() },
    { id: "blocks.prev", when: blockTabActive, run: () => navigateFocusedBlocks(-1) },
    { id: "blocks.next", when: blockTabActive, run: () => navigateFocusedBlocks(1) },
  ]);
