// The open editor sessions by tab, so that outside changes reach the editors of their path.
import type { EditorSession } from "./session";

const sessions = new Map<number, EditorSession>();

export function addSession(tabId: number, s: EditorSession): () => void {
  sessions.set(tabId, s);
  return () => {
    if (sessions.get(tabId) === s) sessions.delete(tabId);
  };
}

export const sessionOf = (tabId: number) => sessions.get(tabId);

// Every editor of the path reloads (each ignores it while it holds unsaved changes). The path may
// be the one an editor was opened with or its canonical one: change events name files by the latter.
export function reloadEditorsOf(path: string): void {
  for (const s of sessions.values()) if (s.path === path || s.realPath === path) void s.reload();
}
