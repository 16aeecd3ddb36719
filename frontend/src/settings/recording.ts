// Recording a binding from one key press: Escape cancels, a modifier alone only shows itself, and a
// press is taken when Ctrl, Alt or Meta is held, or Shift with a key that is no single character
// (Shift+F5, Shift+ArrowUp). Anything else is ignored and recording goes on.
import type { Binding, KeyPress } from "../workbench/shortcuts";

export type RecordStep = { kind: "cancel" } | { kind: "modifiers" } | { kind: "ignore" } | { kind: "record"; binding: Binding };

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

export function recordStep(e: KeyPress): RecordStep {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(e.key)) return { kind: "modifiers" };
  const taken = e.ctrlKey || e.altKey || e.metaKey || (e.shiftKey && [...e.key].length !== 1);
  if (!taken) return { kind: "ignore" };
  return { kind: "record", binding: { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey } };
}
