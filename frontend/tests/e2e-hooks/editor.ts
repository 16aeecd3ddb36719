// The editor hook: lets benchmarks open files in editor tabs and measure a bare editor with the same
// extensions in the same page.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { readFile } from "../../src/frame/calls";
import { openPath } from "../../src/workbench/actions";
import { prefs } from "../../src/prefs/state";
import { loadMode } from "../../src/editor/languages";
import { Surface } from "../../src/editor/setup";
import { editorThemeId } from "../../src/editor/theme";

let bare: { view: EditorView; host: HTMLElement } | null = null;

export const editorHook = {
  open(path: string): boolean {
    openPath(path, true);
    return true;
  },
  // A bare editor over the file, read the same way, with the same extensions and mode, in a layer
  // over the workbench; answers when it is created.
  async bare(path: string): Promise<boolean> {
    editorHook.closeBare();
    const r = await readFile(path);
    if (r.kind !== "text") return false;
    const host = document.createElement("div");
    host.className = "ed-bare";
    host.style.cssText = "position:fixed;inset:40px;z-index:200;display:flex;background:#000";
    document.body.appendChild(host);
    const surface = new Surface();
    const mode = r.size > 4194304 ? null : await loadMode(path);
    const p = prefs();
    const state = EditorState.create({
      doc: r.content.replace(/\r\n?/g, "\n"),
      extensions: surface.extensions({ palette: editorThemeId(p.editorTheme), wrap: p.editorWordWrap, vim: false, language: mode }),
    });
    const view = new EditorView({ state, parent: host });
    view.dom.style.flex = "1";
    bare = { view, host };
    return true;
  },
  closeBare(): void {
    bare?.view.destroy();
    bare?.host.remove();
    bare = null;
  },
};
