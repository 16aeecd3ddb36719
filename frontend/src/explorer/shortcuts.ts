// The explorer's shortcut: registered with its command in the main window, listed by the settings window.
import { shortcutMakers, type ShortcutDef } from "../workbench/shortcuts";

export function explorerShortcuts(mac: boolean): ShortcutDef[] {
  const { mod, def, S } = shortcutMakers(mac);
  return [def("explorer.search", "Search files", "Search", [mod("f", S)])];
}
