import { beforeEach, expect, test } from "vitest";

import { SNIPPETS_FILE, loadSnippets, newSnippet, resetSnippetsForTests, saveSnippets, useSnippets } from "../../src/assistant/chat/snippets";
import { installFakeShell } from "../shell-fakes";

beforeEach(() => resetSnippetsForTests());

test("a reload that began before a save does not undo it, on screen or in the file", async () => {
  const old = newSnippet("Old", "old text");
  const shell = installFakeShell({ [SNIPPETS_FILE]: { snippets: [old] } });
  await loadSnippets();
  const added = newSnippet("Added", "new text");
  // The reload another window's change asks for is on its way while this window saves.
  const reload = loadSnippets();
  await saveSnippets([old, added]);
  await reload;
  expect(useSnippets.getState().snippets).toEqual([old, added]);
  // The next save starts from what the person sees, so the file keeps the change too.
  await saveSnippets(useSnippets.getState().snippets.filter((s) => s.id !== old.id));
  expect(shell.files.get(SNIPPETS_FILE)!.get("snippets")).toEqual([added]);
});
