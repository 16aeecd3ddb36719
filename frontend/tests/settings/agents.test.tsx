// The Agents page: custom instructions, and snippets checked, saved, edited and deleted.
import { beforeEach, describe, expect, test } from "vitest";

import { resetSnippetsForTests } from "../../src/assistant/chat/snippets";
import { handleProblem } from "../../src/settings/agents";
import { $, button, click, mountSettings, typeText } from "./mount";

test("custom instructions are saved, and an emptied box can be saved to remove them", async () => {
  const { el, stored } = await mountSettings("agents");
  const box = $(el, 'textarea[aria-label="Custom instructions"]') as HTMLTextAreaElement;
  expect(el.querySelector(".st-instructions button")).toBeNull();
  await typeText(box, "Answer in French.");
  await click(button(el, "Save"));
  expect(stored().customInstructions).toBe("Answer in French.");
  await typeText(box, "");
  await click(button(el, "Save"));
  expect(stored().customInstructions).toBe("");
  expect(el.querySelector(".st-instructions button")).toBeNull();
});

const taken = [{ id: "sn-1", handle: "review", name: "Review", description: "", content: "Check it." }];

test.each([
  ["", "sn-2", "Required."],
  ["Review", "sn-2", "Lowercase letters, digits, and dashes only."],
  ["fix it", "sn-2", "Lowercase letters, digits, and dashes only."],
  ["review", "sn-2", "Already in use."],
  ["review", "sn-1", null],
  ["fix-2", "sn-2", null],
])("the handle %j of %s: %s", (handle, id, problem) => expect(handleProblem(handle, id, taken)).toBe(problem));

describe("snippets", () => {
  // The store handle belongs to the shell of the test before.
  beforeEach(resetSnippetsForTests);
  const snippetFile = (shell: Awaited<ReturnType<typeof mountSettings>>["shell"]) => shell.files.get("vorn-ai-snippets.json")?.get("snippets");

  test("a new snippet is saved once its handle passes and its name and content are given; it can be edited and deleted", async () => {
    const { el, shell } = await mountSettings("agents");
    expect(el.textContent).toContain("No snippets yet. Create one and insert it with #handle in the AI input.");
    await click(button(el, "New snippet"));
    const dialog = $(el, ".wb-dialog");
    expect($(dialog, "h2").textContent).toBe("New snippet");
    const save = button(dialog, "Save");
    expect($(dialog, ".st-field-error").textContent).toBe("Required.");
    await typeText($(dialog, '[aria-label="Handle"]') as HTMLInputElement, "Tests");
    expect($(dialog, ".st-field-error").textContent).toBe("Lowercase letters, digits, and dashes only.");
    await typeText($(dialog, '[aria-label="Handle"]') as HTMLInputElement, "tests");
    await typeText($(dialog, '[aria-label="Name"]') as HTMLInputElement, "Tests");
    expect(save.disabled).toBe(true);
    await typeText($(dialog, '[aria-label="Content"]') as HTMLTextAreaElement, "Write the tests first.");
    expect(save.disabled).toBe(false);
    await click(save);
    expect(snippetFile(shell)).toEqual([{ id: expect.stringMatching(/^sn-/), handle: "tests", name: "Tests", description: "", content: "Write the tests first." }]);
    expect(shell.emitted.map((e) => e.event)).toContain("vorn://ai-snippets-changed");
    expect($(el, '[data-snippet="tests"] .st-row-title').textContent).toBe("#tests Tests");

    await click($(el, '[data-snippet="tests"] [aria-label="Edit snippet"]'));
    expect($(el, ".wb-dialog h2").textContent).toBe("Edit snippet");
    await typeText($(el, '.wb-dialog [aria-label="Description"]') as HTMLInputElement, "TDD");
    await click(button($(el, ".wb-dialog"), "Save"));
    expect((snippetFile(shell) as { description: string }[])[0]?.description).toBe("TDD");

    await click($(el, '[data-snippet="tests"] [aria-label="Delete snippet"]'));
    expect(snippetFile(shell)).toEqual([]);
  });
});
