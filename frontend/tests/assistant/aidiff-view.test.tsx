// The AI diff tab's view: the diff and its line counts arrive together, in the commit that adds
// the tab once the file's language is loaded.
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test, vi } from "vitest";

import { AiDiffTabView } from "../../src/assistant/review/AiDiffTab";
import type { AiDiffTab } from "../../src/workbench/tabs";
import "../editor/dom";

const tab = (id: number): AiDiffTab => ({
  id,
  spaceId: "s",
  kind: "ai-diff",
  title: "x.ts",
  path: "/p/x.ts",
  originalContent: "const a = 1;\nconst b = 2;\n",
  proposedContent: "const a = 1;\nlet b = 3;\nconst c = 4;\n",
  approvalId: `approval-${id}`,
  status: "pending",
  isNewFile: false,
});

const mount = () => {
  const el = document.createElement("div");
  document.body.append(el);
  return { el, root: createRoot(el) };
};
const shown = (el: HTMLElement) => ({
  lines: [...el.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent),
  removed: el.querySelector(".cm-deletedChunk")?.textContent ?? null,
  counts: [el.querySelector(".ai-diff-added")?.textContent, el.querySelector(".ai-diff-removed")?.textContent],
});
const expected = { lines: ["const a = 1;", "let b = 3;", "const c = 4;", ""], removed: "const b = 2;", counts: ["+2", "−1"] };

test("the diff and its counts show in the commit that adds the tab, once the language is loaded", async () => {
  // The first tab of a language waits for its mode.
  const first = mount();
  act(() => first.root.render(<AiDiffTabView tab={tab(1)} visible />));
  await vi.waitFor(() => expect(shown(first.el)).toEqual(expected), { timeout: 15000 });

  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  // Later ones are whole as soon as React has committed, before any promise settles.
  const second = mount();
  // Nor is the new view reconfigured (a whole redraw) once it is there.
  const dispatched = vi.spyOn(EditorView.prototype, "dispatch");
  act(() => second.root.render(<AiDiffTabView tab={tab(2)} visible />));
  expect(shown(second.el)).toEqual(expected);
  expect(dispatched).not.toHaveBeenCalled();
  dispatched.mockRestore();
  // The removed line keeps the language's colours.
  expect([...second.el.querySelectorAll(".cm-deletedChunk span")].some((e) => e.textContent === "const" && /ͼ/.test(e.className))).toBe(true);

  act(() => {
    first.root.unmount();
    second.root.unmount();
  });
  expect(second.el.querySelector(".cm-editor")).toBeNull();
});
