// Work that sees each dispatch before the view computes the new state. The state's fields (the
// parse of the new text among them) can take tens of milliseconds in a large file; the language
// server's change and question leave ahead of them.
import type { Transaction } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

type Hook = (trs: readonly Transaction[]) => void;
const hooks = new WeakMap<EditorView, Set<Hook>>();

// The views' dispatch: the hooks, then the update.
export function dispatchFirst(trs: readonly Transaction[], view: EditorView): void {
  for (const hook of hooks.get(view) ?? []) hook(trs);
  view.update(trs);
}

// Runs the hook on each dispatch of a view made with dispatchFirst, until the answered call.
export function beforeUpdate(view: EditorView, hook: Hook): () => void {
  let set = hooks.get(view);
  if (!set) hooks.set(view, (set = new Set()));
  set.add(hook);
  return () => set.delete(hook);
}
