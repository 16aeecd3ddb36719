// The editor in the main window: its tab view and icon menu, its commands, the diagnostics item of
// the status bar, the code highlighter of rendered markdown and its colours, and reloads after
// outside changes.
import { useStore } from "zustand";

import { listen } from "../frame/bridge";
import { isMac } from "../frame/platform";
import { setCodeHighlighter } from "../ui/code";
import { registerCommands, withShortcuts } from "../workbench/commands";
import { activeEditor } from "../workbench/editors";
import { registerStatusItem, registerTabView, type StatusItemProps } from "../workbench/views";
import { useDiagnostics } from "./diagnostics";
import { EditorTabViewComponent } from "./EditorTab";
import { highlightCode } from "./highlight";
import { LanguageMenu } from "./LanguageMenu";
import { reloadEditorsOf } from "./registry";
import { editorShortcuts } from "./shortcuts";
import { followCodeTokenColours } from "./theme";

function DiagnosticsItem({ tab }: StatusItemProps) {
  const path = tab && (tab.kind === "editor" || tab.kind === "markdown") ? tab.path : null;
  const counts = useStore(useDiagnostics, (s) => (path ? s.byPath[path] : undefined));
  if (!counts || (counts.errors === 0 && counts.warnings === 0)) return null;
  return (
    <span className="ed-diag" title="Problems in this file">
      <span className="ed-diag-errors">✕ {counts.errors}</span>
      <span className="ed-diag-warnings">⚠ {counts.warnings}</span>
    </span>
  );
}

export function installEditor(): () => void {
  const withEditor = () => !!activeEditor();
  const offs = [
    registerTabView("editor", { View: EditorTabViewComponent, iconMenu: LanguageMenu }),
    registerCommands(
      withShortcuts(editorShortcuts(isMac), {
        "editor.undo": { enabled: withEditor, run: () => activeEditor()?.undo() },
        "editor.redo": { enabled: withEditor, run: () => activeEditor()?.redo() },
        "editor.aiComplete": { enabled: withEditor, run: () => activeEditor()?.triggerAiComplete() },
        "editor.codeComplete": { enabled: withEditor, run: () => activeEditor()?.triggerCodeComplete() },
      }),
    ),
    registerStatusItem("left", { id: "diagnostics", order: 40, View: DiagnosticsItem }),
  ];
  setCodeHighlighter(highlightCode);
  const stopTokenColours = followCodeTokenColours();
  // Writes by other programs (or the assistant) and changes seen by the folder watches.
  const unlisten = [
    listen<{ path: string; source: string | null }>("fs:file-written", (e) => {
      if (e.payload.source !== "editor") reloadEditorsOf(e.payload.path);
    }),
    listen<{ paths: string[] }>("fs:changed", (e) => {
      for (const p of new Set(e.payload.paths)) reloadEditorsOf(p);
    }),
  ];
  return () => {
    offs.forEach((off) => off());
    setCodeHighlighter(null);
    stopTokenColours();
    for (const u of unlisten) u.then((off) => off(), () => {});
  };
}
