// A text field's own undo and redo: each field its own steps, a React-controlled field following
// them, and presses the page took or that are no undo keys left alone.
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { installFieldUndo, undoKey } from "../../src/ui/fieldUndo";

let off: () => void;
let host: HTMLElement;
beforeEach(() => {
  off = installFieldUndo(window);
  host = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  off();
  host.remove();
});

// Typing as the browser reports it: the value changes, then an input event.
function type(f: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(f instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype, "value")?.set;
  for (const ch of text) {
    set?.call(f, f.value + ch);
    f.dispatchEvent(new Event("input", { bubbles: true }));
  }
}
const press = (f: Element, key: string, mods: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ctrlKey: true, ...mods });
  f.dispatchEvent(e);
  return e.defaultPrevented;
};

test("each field undoes and redoes its own typing, step by step", () => {
  const a = host.appendChild(document.createElement("input"));
  const b = host.appendChild(document.createElement("textarea"));
  a.focus();
  type(a, "ab");
  b.focus();
  type(b, "xy");
  a.focus();
  press(a, "z");
  expect([a.value, b.value]).toEqual(["a", "xy"]);
  press(a, "z");
  press(a, "z");
  expect(a.value).toBe("");
  press(a, "Z", { shiftKey: true });
  press(a, "y");
  expect(a.value).toBe("ab");
  // New typing ends the redo steps.
  press(a, "z");
  type(a, "c");
  press(a, "y");
  expect(a.value).toBe("ac");
});

function Controlled({ onValue }: { onValue(v: string): void }) {
  const [v, setV] = useState("start");
  return (
    <input
      value={v}
      onChange={(e) => {
        setV(e.target.value);
        onValue(e.target.value);
      }}
    />
  );
}

test("a React-controlled field follows its undo", async () => {
  const seen: string[] = [];
  const root = createRoot(host);
  await act(async () => root.render(<Controlled onValue={(v) => seen.push(v)} />));
  const f = host.querySelector("input") as HTMLInputElement;
  f.focus();
  await act(async () => type(f, "!"));
  await act(async () => void press(f, "z"));
  expect(f.value).toBe("start");
  expect(seen.at(-1)).toBe("start");
  act(() => root.unmount());
});

test.each<[string, KeyboardEventInit, boolean]>([
  ["Ctrl+Z", {}, true],
  ["Ctrl+Alt+Z", { altKey: true }, false],
  ["Z alone", { ctrlKey: false }, false],
])("%s is taken: %s", (_what, mods, taken) => {
  const f = host.appendChild(document.createElement("input"));
  f.focus();
  type(f, "q");
  expect(press(f, "z", mods)).toBe(taken);
});

test("a press a handler of the page took stays its own", () => {
  const f = host.appendChild(document.createElement("input"));
  f.addEventListener("keydown", (e) => e.preventDefault());
  f.focus();
  type(f, "q");
  press(f, "z");
  expect(f.value).toBe("q");
  expect(undoKey({ key: "z", metaKey: true, ctrlKey: false, altKey: false, shiftKey: false }, true)).toBe("undo");
  expect(undoKey({ key: "z", metaKey: false, ctrlKey: true, altKey: false, shiftKey: false }, true)).toBeNull();
});
