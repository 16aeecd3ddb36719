// Rename: F2 asks the new name at the caret and renames the symbol in every file the server names:
// in the editors that hold a file, and on disk, after the person saw the list, for the others in
// the space.
import { Prec, type Extension } from "@codemirror/state";
import { keymap, type EditorView } from "@codemirror/view";

import { canonicalize, readFile, writeFile } from "../frame/calls";
import { insideRoots, spaceRoots } from "../spaces";
import { confirmDialog } from "../ui/dialog";
import { toast } from "../ui/toasts";
import { attachedTo, type Attachment } from "./attachment";
import { openPanel, panelField } from "./panels";
import { applyToText, dispatchEdits, editsByUri, toOffset, type Range, type TextEdit, type WorkspaceEdit } from "./protocol";
import { uriToPath } from "./uri";

export function renameSymbol(att: Attachment): Extension {
  return [panelField, Prec.high(keymap.of([{ key: "F2", run: () => (void startRename(att), true) }]))];
}

export async function startRename(att: Attachment): Promise<void> {
  const view = att.view;
  const head = view.state.selection.main.head;
  let placeholder: string | null = null;
  const rp = att.client.capabilities.renameProvider;
  if (rp && typeof rp === "object" && rp.prepareProvider) {
    try {
      const r = await att.client.request<Range | { range: Range; placeholder?: string } | { defaultBehavior: boolean } | null>("textDocument/prepareRename", att.at(head));
      if (!r) return;
      if ("placeholder" in r && r.placeholder) placeholder = r.placeholder;
      else {
        const range = "range" in r ? r.range : "start" in r ? r : null;
        const a = range && toOffset(view.state.doc, range.start);
        const b = range && toOffset(view.state.doc, range.end);
        if (a != null && b != null) placeholder = view.state.sliceDoc(a, b);
      }
    } catch {
      placeholder = null;
    }
  }
  if (placeholder === null) {
    const w = view.state.wordAt(head);
    placeholder = w ? view.state.sliceDoc(w.from, w.to) : "";
  }
  const old = placeholder;
  openPanel(view, (close) =>
    renamePanel(old, (name) => {
      close();
      if (name && name !== old) void rename(att, head, name);
    }, close),
  );
}

export async function rename(att: Attachment, pos: number, newName: string): Promise<void> {
  let edit: WorkspaceEdit | null;
  try {
    edit = await att.client.request<WorkspaceEdit | null>("textDocument/rename", { ...att.at(pos), newName });
  } catch (e) {
    toast("Rename failed", "error", undefined, { description: String(e) });
    return;
  }
  const byDoc = [...editsByUri(edit)].filter(([, edits]) => edits.length > 0);
  // Files no editor holds are written on disk: each must lie in the space, and the person sees
  // the list before anything is written.
  const onDisk = new Map<string, string>();
  const outside: string[] = [];
  for (const [uri] of byDoc) {
    if (uri === att.uri || attachedTo(uri).length) continue;
    const path = uriToPath(uri);
    const canon = path === null ? null : await canonicalize(path).catch(() => null);
    if (canon !== null && (await insideRoots(canon, spaceRoots()))) onDisk.set(uri, canon);
    else outside.push(path ?? uri);
  }
  if (outside.length) {
    toast("Rename refused: it would change files outside this space", "error", undefined, { description: outside.join("\n") });
    return;
  }
  if (onDisk.size > 0) {
    const n = onDisk.size;
    const ok = await confirmDialog({
      title: "Rename in files that are not open",
      message: `Renaming to ${newName} also changes ${n === 1 ? "a file that is" : `${n} files that are`} not open:`,
      items: [...onDisk.values()],
      confirm: "Rename",
      cancel: "Cancel",
    });
    // The keys go back to the editor the rename started in.
    att.view.focus();
    if (!ok) return;
  }
  let changed = 0;
  const failed: string[] = [];
  for (const [uri, edits] of byDoc) {
    // A file opened while the person read the list takes the edits in its editor.
    const open = uri === att.uri || !!attachedTo(uri).length;
    const disk = onDisk.get(uri);
    const done = open ? applyToEditor(uri, edits, uri === att.uri ? att.view : null) : disk !== undefined && (await applyToFile(disk, edits));
    if (done) changed++;
    else failed.push(uriToPath(uri) ?? uri);
  }
  if (failed.length) toast("Rename left some files unchanged", "error", undefined, { description: failed.join("\n") });
  if (changed) toast(`Renamed to ${newName} in ${changed} ${changed === 1 ? "file" : "files"}`, "plain");
}

// Edits of one document into the editor that holds it.
function applyToEditor(uri: string, edits: TextEdit[], view: EditorView | null): boolean {
  const target = view ?? attachedTo(uri)[0]?.view ?? null;
  return target !== null && dispatchEdits(target, edits);
}

// Edits of a file no editor holds, on disk.
async function applyToFile(path: string, edits: TextEdit[]): Promise<boolean> {
  try {
    const r = await readFile(path);
    if (r.kind !== "text") return false;
    const next = applyToText(r.content, edits);
    if (next === null) return false;
    await writeFile(path, next);
    return true;
  } catch (e) {
    console.error("[lsp] rename edit failed", path, e);
    return false;
  }
}

function renamePanel(value: string, done: (name: string) => void, close: () => void) {
  const dom = document.createElement("div");
  dom.className = "lsp-panel lsp-rename";
  const label = document.createElement("label");
  label.textContent = "New name";
  const input = document.createElement("input");
  input.className = "lsp-rename-input";
  input.value = value;
  input.setAttribute("aria-label", "New name");
  label.appendChild(input);
  dom.appendChild(label);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      done(input.value.trim());
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
    e.stopPropagation();
  });
  return { dom, focus: () => (input.focus(), input.select()) };
}
