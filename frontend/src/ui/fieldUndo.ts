// Undo and redo in the page's text fields (inputs and textareas): the web view binds no key to them,
// and its one editing history for the whole page would undo the typing of another field or of the
// editor. Each field keeps its own steps, one per change it reports.
import { isMac } from "../frame/platform";

interface Step {
  value: string;
  start: number | null;
  end: number | null;
}

interface History {
  done: Step[];
  undone: Step[];
  last: Step;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

const LIMIT = 200;
const TEXT_INPUTS = new Set(["text", "search", "url", "email", "tel", "number"]);

const isField = (el: EventTarget | null): el is Field =>
  el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && TEXT_INPUTS.has(el.type));

const stepOf = (f: Field): Step => {
  try {
    return { value: f.value, start: f.selectionStart, end: f.selectionEnd };
  } catch {
    return { value: f.value, start: null, end: null };
  }
};

// Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo (Cmd on macOS).
export function undoKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">, mac: boolean = isMac): "undo" | "redo" | null {
  if ((mac ? !e.metaKey || e.ctrlKey : !e.ctrlKey || e.metaKey) || e.altKey) return null;
  const k = e.key.toLowerCase();
  if (k === "z") return e.shiftKey ? "redo" : "undo";
  if (k === "y" && !e.shiftKey) return "redo";
  return null;
}

// Sets a field's text as typing would, so that the views that own it (React) follow.
function apply(f: Field, s: Step): void {
  const proto = f instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(f, s.value);
  if (s.start !== null && s.end !== null) f.setSelectionRange(s.start, s.end);
  f.dispatchEvent(new Event("input", { bubbles: true }));
}

export function installFieldUndo(target: Window = window): () => void {
  const histories = new WeakMap<Field, History>();
  let applying = false;
  const historyOf = (f: Field) => {
    let h = histories.get(f);
    if (!h) histories.set(f, (h = { done: [], undone: [], last: stepOf(f) }));
    return h;
  };
  const onFocus = (e: FocusEvent) => {
    if (isField(e.target)) historyOf(e.target).last = stepOf(e.target);
  };
  const onInput = (e: Event) => {
    if (applying || !isField(e.target)) return;
    const h = historyOf(e.target);
    const now = stepOf(e.target);
    if (now.value === h.last.value) return;
    h.done.push(h.last);
    if (h.done.length > LIMIT) h.done.shift();
    h.undone = [];
    h.last = now;
  };
  // On the press's way back: a handler of the page that took the key keeps it.
  const onKey = (e: KeyboardEvent) => {
    const which = undoKey(e);
    if (!which || e.defaultPrevented || !isField(e.target)) return;
    e.preventDefault();
    const f = e.target;
    const h = historyOf(f);
    const from = which === "undo" ? h.done : h.undone;
    const to = which === "undo" ? h.undone : h.done;
    const step = from.pop();
    if (!step) return;
    to.push(stepOf(f));
    h.last = step;
    applying = true;
    try {
      apply(f, step);
    } finally {
      applying = false;
    }
  };
  target.addEventListener("focusin", onFocus, true);
  target.addEventListener("input", onInput, true);
  target.addEventListener("keydown", onKey);
  return () => {
    target.removeEventListener("focusin", onFocus, true);
    target.removeEventListener("input", onInput, true);
    target.removeEventListener("keydown", onKey);
  };
}
