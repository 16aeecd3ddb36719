// Tool cards' states and the todo panel's delayed description.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test } from "vitest";

import { useTodos } from "../../src/assistant/chat/todos";
import { TodoPanel } from "../../src/assistant/review/TodoPanel";
import { cardState, cardTarget } from "../../src/assistant/window/cards";
import { manualClock, setClock } from "../../src/lib/clock";
import "../workbench/dom";

test.each<[string, unknown, string]>([
  ["input-streaming", undefined, "preparing"],
  ["input-available", undefined, "running"],
  ["approval-requested", undefined, "awaiting approval"],
  ["approval-responded", undefined, "responded"],
  ["output-denied", undefined, "denied"],
  ["output-error", undefined, "error"],
  ["output-available", { path: "/w/a.ts", content: "x" }, "done"],
  // the tools answer their failures instead of throwing
  ["output-available", { error: "old_string not found: \"x\"", path: "/w/a.ts" }, "error"],
  ["output-available", null, "done"],
])("a card in %s with output %j reads %s", (state, output, shown) => {
  expect(cardState({ state, output })).toBe(shown);
});

test.each<[string, unknown, string]>([
  ["read_file", { path: "/w/src/main.ts" }, "main.ts"],
  ["edit", { path: "C:\\w\\notes.md" }, "notes.md"],
  ["bash_run", { command: "npm test" }, "npm test"],
  ["grep", { pattern: "TODO\\(" }, "TODO\\("],
  ["bash_kill", { handle: 3 }, "3"],
  ["todo_write", { todos: [{}, {}] }, "2"],
  ["bash_list", {}, ""],
])("%s with %j names %j", (tool, input, target) => {
  expect(cardTarget(tool, input)).toBe(target);
});

afterEach(() => setClock(null));

test("a todo's description shows only after the pointer rests 300 ms, and goes when it leaves", async () => {
  const time = manualClock(0);
  setClock(time);
  useTodos.setState({
    bySession: {
      s1: [
        { id: "t-1", title: "Read the file", description: "the config first", status: "in_progress" },
        { id: "t-2", title: "No notes", description: "", status: "pending" },
      ],
    },
  });
  const el = document.createElement("div");
  document.body.appendChild(el);
  const root = createRoot(el);
  await act(async () => root.render(<TodoPanel sessionId="s1" />));
  const [item, bare] = [...el.querySelectorAll<HTMLElement>(".ai-todo")];
  const tip = () => el.querySelector(".ai-todo-tip")?.textContent ?? null;
  expect(item!.title).toBe("");

  const over = (e: HTMLElement, type: "mouseover" | "mouseout") => act(async () => void e.dispatchEvent(new MouseEvent(type, { bubbles: true, relatedTarget: document.body })));
  await over(item!, "mouseover");
  await act(async () => time.advance(299));
  expect(tip()).toBe(null);
  await act(async () => time.advance(1));
  expect(tip()).toBe("the config first");
  await over(item!, "mouseout");
  expect(tip()).toBe(null);

  // leaving before the delay cancels it
  await over(item!, "mouseover");
  await act(async () => time.advance(200));
  await over(item!, "mouseout");
  await act(async () => time.advance(500));
  expect(tip()).toBe(null);

  // an item without a description has no tooltip
  await over(bare!, "mouseover");
  await act(async () => time.advance(500));
  expect(tip()).toBe(null);
  await act(async () => root.unmount());
  el.remove();
});
