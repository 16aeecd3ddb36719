// Every shortcut of the main window, as the settings window lists them: the workbench's and each
// feature's, under their headings in this order. The main window's features register theirs with
// their commands.
import { assistantShortcuts } from "../assistant/shortcuts";
import { editorShortcuts } from "../editor/shortcuts";
import { explorerShortcuts } from "../explorer/shortcuts";
import { spaceShortcuts } from "../spaces/shortcuts";
import { terminalShortcuts } from "../terminal/shortcuts";
import { shortcutTable, type ShortcutDef } from "../workbench/shortcuts";

const GROUP_ORDER = ["General", "Tabs", "Panes", "Terminal", "View", "Search", "AI", "Editor", "Spaces"];

export function allShortcuts(mac: boolean): ShortcutDef[] {
  const rank = (d: ShortcutDef) => {
    const i = GROUP_ORDER.indexOf(d.group);
    return i < 0 ? GROUP_ORDER.length : i;
  };
  const all = [...explorerShortcuts(mac), ...shortcutTable(mac), ...terminalShortcuts(mac), ...assistantShortcuts(mac), ...editorShortcuts(mac), ...spaceShortcuts(mac)];
  return all.sort((a, b) => rank(a) - rank(b));
}
