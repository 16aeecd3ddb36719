// "Ask Vorn" on an editor selection takes the editor's own text of it, however long.
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { resetChatStoreForTests, useChatStore } from "../../src/assistant/chat/store";
import { selectionReader } from "../../src/assistant/install";
import { SelectionAskAi } from "../../src/assistant/window/SelectionPopup";
import "../workbench/dom";

test("a selection of 3,000 lines and a second range reaches the chat whole", async () => {
  resetChatStoreForTests();
  const doc = Array.from({ length: 3000 }, (_, i) => `line ${i}`).join("\n");
  const host = document.createElement("div");
  document.body.appendChild(host);
  const view = new EditorView({ state: EditorState.create({ doc, extensions: [EditorState.allowMultipleSelections.of(true)] }), parent: host });
  const second = doc.indexOf("line 2999");
  view.dispatch({ selection: EditorSelection.create([EditorSelection.range(0, doc.indexOf("\nline 2500")), EditorSelection.range(second, doc.length)]) });

  const el = document.createElement("div");
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(<SelectionAskAi reader={selectionReader} />));
  await act(async () => {
    view.contentDOM.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, clientX: 200, clientY: 200 }));
    await new Promise((r) => setTimeout(r, 5));
  });
  await act(async () => el.querySelector<HTMLButtonElement>(".ai-ask")!.click());
  const [sel] = useChatStore.getState().pendingSelections;
  expect(sel?.source).toBe("editor");
  expect(sel?.text).toBe(`${doc.slice(0, doc.indexOf("\nline 2500"))}\nline 2999`);
  view.destroy();
});
