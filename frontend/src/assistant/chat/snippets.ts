// The snippet store: texts the person keeps under a handle and sends with "#handle". Edited in the
// settings window; every window reloads them when one changes them.
import { emit, listen } from "../../frame/bridge";
import { create } from "zustand";

import { snippetId } from "./ids";
import { storeFile } from "./storeFile";

export const SNIPPETS_FILE = "vorn-ai-snippets.json";
export const SNIPPETS_CHANGED = "vorn://ai-snippets-changed";

export interface Snippet {
  id: string;
  handle: string;
  name: string;
  description: string;
  content: string;
}

export const HANDLE = /^[a-z0-9][a-z0-9-]*$/;

export function handleFromName(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/\s+/g, "-")
    .replace(/[^a-z0-9-]/g, "")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export const useSnippets = create<{ snippets: Snippet[]; loaded: boolean }>(() => ({ snippets: [], loaded: false }));

const file = storeFile(SNIPPETS_FILE);
const snippetsStore = file.get;
export const resetSnippetsForTests = () => {
  file.reset();
  useSnippets.setState({ snippets: [], loaded: false });
};

const isSnippet = (v: unknown): v is Snippet => {
  const s = v as Snippet;
  return !!s && typeof s.id === "string" && typeof s.handle === "string" && typeof s.content === "string";
};

// Bumped by every save made here: a load that began before one is stale (it would undo it).
let saves = 0;

export async function loadSnippets(): Promise<void> {
  const at = saves;
  try {
    const list = await (await snippetsStore()).get<unknown>("snippets");
    if (at !== saves) return;
    useSnippets.setState({ snippets: Array.isArray(list) ? list.filter(isSnippet) : [], loaded: true });
  } catch (e) {
    console.error("[vorn] snippets not read:", e);
    useSnippets.setState({ loaded: true });
  }
}

// Saves the whole list at once and tells every window.
export async function saveSnippets(snippets: Snippet[]): Promise<void> {
  saves++;
  useSnippets.setState({ snippets });
  const store = await snippetsStore();
  await store.set("snippets", snippets);
  await store.save();
  await emit(SNIPPETS_CHANGED);
}

export function newSnippet(name: string, content: string, description = ""): Snippet {
  return { id: snippetId(), handle: handleFromName(name), name, description, content };
}

export function followSnippetChanges(): () => void {
  let off: (() => void) | null = null;
  let ended = false;
  listen(SNIPPETS_CHANGED, () => void loadSnippets()).then(
    (u) => (ended ? u() : (off = u)),
    (e) => console.error("[vorn] snippet changes not followed:", e),
  );
  return () => {
    ended = true;
    off?.();
  };
}
