// The spaces' shortcuts: registered with their commands in the main window, listed by the settings window.
import { shortcutMakers, type ShortcutDef } from "../workbench/shortcuts";

export function spaceShortcuts(mac: boolean): ShortcutDef[] {
  const { mod, def, S } = shortcutMakers(mac);
  return [
    def("space.next", "Next space", "Spaces", [mod("]", S)]),
    def("space.prev", "Previous space", "Spaces", [mod("[", S)]),
    def("space.overview", "Open spaces", "Spaces", [mod("s", S)]),
  ];
}
