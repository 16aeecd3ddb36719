// The terminal's shortcuts: registered with its commands in the main window, listed by the settings window.
import { shortcutMakers, type ShortcutDef } from "../workbench/shortcuts";

export function terminalShortcuts(mac: boolean): ShortcutDef[] {
  const { mod, cs, def } = shortcutMakers(mac);
  return [
    def("terminal.clear", "Clear terminal", "Terminal", mac ? [{ key: "k", meta: true }] : [], false, "terminal"),
    def("terminal.toggleInput", "Toggle Shell / AI input", "Terminal", [...cs("u"), mod("u")]),
    def("blocks.prev", "Previous command block", "Terminal", [mod("ArrowUp")], true),
    def("blocks.next", "Next command block", "Terminal", [mod("ArrowDown")], true),
  ];
}
