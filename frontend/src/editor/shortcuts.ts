// The editor's shortcuts: registered with its commands in the main window, listed by the settings window.
import { shortcutMakers, type Binding, type ShortcutDef } from "../workbench/shortcuts";

export function editorShortcuts(mac: boolean): ShortcutDef[] {
  const { mod, def } = shortcutMakers(mac);
  const editor = (id: string, label: string, defaultBindings: Binding[]) => def(id, label, "Editor", defaultBindings, false, "editor");
  return [
    editor("editor.undo", "Undo", [mod("z")]),
    editor("editor.redo", "Redo", [mod("y")]),
    editor("editor.aiComplete", "Trigger AI completion", [{ key: "\\", alt: true }]),
    editor("editor.codeComplete", "Trigger code completion", [{ key: " ", ctrl: true }]),
  ];
}
