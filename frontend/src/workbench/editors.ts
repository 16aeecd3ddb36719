// The handles that editor and preview tabs register with the workbench, by tab id: what the workbench, the
// palette and the assistant use of an open editor. A line asked for before the editor is there is
// delivered when it registers.
import { openPath } from "./actions";
import { activeTab } from "./tabs";
import { wb } from "./store";

export interface EditorHandle {
  setQuery(text: string): void;
  findNext(): void;
  findPrevious(): void;
  clearQuery(): void;
  openSearch(): void;
  focus(): void;
  getSelection(): string | null;
  getPath(): string;
  reload(): Promise<void>;
  gotoLine(n: number): void;
  undo(): void;
  redo(): void;
  triggerAiComplete(): void;
  triggerCodeComplete(): void;
}

const handles = new Map<number, EditorHandle>();
const pendingLines = new Map<number, number>();

export function registerEditorHandle(tabId: number, h: EditorHandle): () => void {
  handles.set(tabId, h);
  const line = pendingLines.get(tabId);
  if (line !== undefined) {
    pendingLines.delete(tabId);
    h.gotoLine(line);
  }
  return () => {
    if (handles.get(tabId) === h) handles.delete(tabId);
  };
}

export const editorHandle = (tabId: number): EditorHandle | undefined => handles.get(tabId);

// The handle of the active tab when it is an editor.
export function activeEditor(): EditorHandle | undefined {
  const tab = activeTab(wb().tabs);
  return tab?.kind === "editor" ? handles.get(tab.id) : undefined;
}

export const allEditorHandles = () => [...handles.values()];

// Opens a file pinned and moves the caret to the line once its editor is ready.
export function openPathAtLine(path: string, line: number): void {
  openPath(path, true);
  const tab = activeTab(wb().tabs);
  if (tab?.kind !== "editor" || tab.path !== path) return;
  const h = handles.get(tab.id);
  if (h) h.gotoLine(line);
  else pendingLines.set(tab.id, line);
}

// ---- preview tabs

export interface PreviewHandle {
  reload(): void;
  focusAddressBar(): void;
  getUrl(): string;
}

const previews = new Map<number, PreviewHandle>();

export function registerPreviewHandle(tabId: number, h: PreviewHandle): () => void {
  previews.set(tabId, h);
  return () => {
    if (previews.get(tabId) === h) previews.delete(tabId);
  };
}

export const previewHandle = (tabId: number): PreviewHandle | undefined => previews.get(tabId);
