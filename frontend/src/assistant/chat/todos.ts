// The todo lists of the sessions ("todos:" + session id), kept for the sessions loaded so far.
import { create } from "zustand";

import { setTodoClear } from "./store";
import { storeFile } from "./storeFile";

export const TODOS_FILE = "vorn-ai-todos.json";

export interface Todo {
  id: string;
  title: string;
  description: string;
  status: string;
}

export const useTodos = create<{ bySession: Record<string, Todo[]> }>(() => ({ bySession: {} }));

const todosStore = storeFile(TODOS_FILE).get;

const key = (session: string) => `todos:${session}`;

export async function hydrateTodos(session: string): Promise<void> {
  if (session in useTodos.getState().bySession) return;
  let list: Todo[] = [];
  try {
    const v = await (await todosStore()).get<unknown>(key(session));
    if (Array.isArray(v)) list = v as Todo[];
  } catch {
    list = [];
  }
  useTodos.setState((s) => ({ bySession: { ...s.bySession, [session]: list } }));
}

export function setTodos(session: string, list: Todo[]): void {
  useTodos.setState((s) => ({ bySession: { ...s.bySession, [session]: list } }));
  void todosStore()
    .then(async (st) => {
      await st.set(key(session), list);
      await st.save();
    })
    .catch((e) => console.error("[vorn] todos not stored:", e));
}

export function clearTodos(session: string): void {
  useTodos.setState((s) => {
    const next = { ...s.bySession };
    delete next[session];
    return { bySession: next };
  });
  void todosStore()
    .then((st) => st.delete(key(session)))
    .catch((e) => console.error("[vorn] todos not cleared:", e));
}

setTodoClear(clearTodos);
