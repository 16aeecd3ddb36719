// The assistant's shortcuts: registered with its commands in the main window, listed by the settings window.
import { shortcutMakers, type ShortcutDef } from "../workbench/shortcuts";

export function assistantShortcuts(mac: boolean): ShortcutDef[] {
  const { mod, cs, def, S } = shortcutMakers(mac);
  return [
    def("ai.toggle", "Toggle AI agent", "AI", [...cs("h"), mod("i")]),
    def("ai.toggleMini", "Toggle AI chat window", "AI", [mod("i", S)]),
    def("ai.askSelection", "Ask AI about selection", "AI", [...cs("j"), mod("j")]),
    def("agent.focusAttention", "Jump to agent needing attention", "AI", [mod("a", S)]),
  ];
}
