// The terminal view's commands in the main window, through its public interface.
import { clearFocusedTerminal } from "../terminal";
import { registerCommands } from "../workbench/commands";
import { focusInTerminal } from "../workbench/builtins";

export const registerTerminalCommands = () =>
  registerCommands([{ id: "terminal.clear", when: focusInTerminal, run: () => clearFocusedTerminal() }]);
