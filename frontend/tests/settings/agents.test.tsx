// The Agents page: custom instructions, and snippets checked, saved, edited and deleted.
import { beforeEach, describe, expect, test } from "vitest";

import { resetSnippetsForTests } from "../../src/assistant/chat/snippets";
import { AGENTS_FILE, resetAgentsForTests } from "../../src/assistant/personas/store";
import { handleProblem } from "../../src/settings/agents";
import { $, button, click, mountSettings, settle, typeText } from "./mount";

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

describe("agent personas", () => {
  beforeEach(resetAgentsForTests);
  const cards = (el: HTMLElement) =>
    [...el.querySelectorAll<HTMLElement>(".st-agent")].map((c) => ({
      name: c.querySelector(".st-card-title")?.textContent,
      builtIn: !!c.querySelector(".st-badge"),
      button: [...c.querySelectorAll("button")].at(-1)?.textContent,
      editable: !!c.querySelector('[aria-label="Edit agent"]'),
    }));
  const seeded = { customAgents: [{ id: "a-1", name: "Tester", description: "Writes tests", icon: "spark", builtIn: false, instructions: "Test first." }], activeAgentId: "builtin:coder" };

  test("built-ins first with their mark, then the custom ones; the active card reads Active; Use agent switches", async () => {
    const { el, shell } = await mountSettings("agents", {}, (sh) => sh.files.set(AGENTS_FILE, new Map(Object.entries(seeded))));
    await settle();
    expect(cards(el)).toEqual([
      { name: "Coder", builtIn: true, button: "Active", editable: false },
      { name: "Architect", builtIn: true, button: "Use agent", editable: false },
      { name: "Code Reviewer", builtIn: true, button: "Use agent", editable: false },
      { name: "Security", builtIn: true, button: "Use agent", editable: false },
      { name: "Designer", builtIn: true, button: "Use agent", editable: false },
      { name: "Tester", builtIn: false, button: "Use agent", editable: true },
    ]);
    expect($(el, '[data-agent="builtin:architect"] .st-card-desc').textContent).toBe("Design and tradeoffs. Plans before code.");
    await click(button($(el, '[data-agent="a-1"]'), "Use agent"));
    expect(shell.files.get(AGENTS_FILE)?.get("activeAgentId")).toBe("a-1");
    expect(cards(el).map((c) => c.button)).toEqual(["Use agent", "Use agent", "Use agent", "Use agent", "Use agent", "Active"]);
    // Deleting the active agent makes the Coder active again.
    await click($(el, '[data-agent="a-1"] [aria-label="Delete agent"]'));
    expect(shell.files.get(AGENTS_FILE)?.get("activeAgentId")).toBe("builtin:coder");
    expect(cards(el).map((c) => c.name)).toEqual(["Coder", "Architect", "Code Reviewer", "Security", "Designer"]);
  });

  test("New agent: saved once name and instructions are given, as a custom one; Edit changes it", async () => {
    const { el, shell } = await mountSettings("agents");
    await settle();
    await click(button(el, "New agent"));
    const dialog = $(el, ".wb-dialog");
    expect($(dialog, "h2").textContent).toBe("New agent");
    expect(($(dialog, '[aria-label="Name"]') as HTMLInputElement).value).toBe("New agent");
    expect($(dialog, '[role="radio"][aria-checked="true"]').title).toBe("spark");
    const save = button(dialog, "Save");
    expect(save.disabled).toBe(true);
    await typeText($(dialog, '[aria-label="Instructions"]') as HTMLTextAreaElement, "Only docs.");
    expect(save.disabled).toBe(false);
    await typeText($(dialog, '[aria-label="Name"]') as HTMLInputElement, "  ");
    expect(save.disabled).toBe(true);
    await typeText($(dialog, '[aria-label="Name"]') as HTMLInputElement, "Writer");
    await click($(dialog, '[role="radio"][title="designer"]'));
    await click(save);
    const stored = shell.files.get(AGENTS_FILE)?.get("customAgents") as { id: string }[];
    expect(stored).toEqual([{ id: expect.stringMatching(/^a-[0-9a-z]+-[0-9a-z]{4}$/), name: "Writer", description: "", icon: "designer", builtIn: false, instructions: "Only docs." }]);
    await click($(el, `[data-agent="${stored[0]!.id}"] [aria-label="Edit agent"]`));
    expect($(el, ".wb-dialog h2").textContent).toBe("Edit agent");
    await typeText($(el, '.wb-dialog [aria-label="Description"]') as HTMLInputElement, "Docs only");
    await click(button($(el, ".wb-dialog"), "Save"));
    expect($(el, `[data-agent="${stored[0]!.id}"] .st-card-desc`).textContent).toBe("Docs only");
  });
});
