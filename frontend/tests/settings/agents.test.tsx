// The Agents page's custom instructions: saved from the box, and removable by saving it empty.
import { expect, test } from "vitest";

import { $, button, click, mountSettings, typeText } from "./mount";

test("custom instructions are saved, and an emptied box can be saved to remove them", async () => {
  const { el, stored } = await mountSettings("agents");
  const box = $(el, "textarea") as HTMLTextAreaElement;
  expect(el.querySelector(".st-instructions button")).toBeNull();
  await typeText(box, "Answer in French.");
  await click(button(el, "Save"));
  expect(stored().customInstructions).toBe("Answer in French.");
  await typeText(box, "");
  await click(button(el, "Save"));
  expect(stored().customInstructions).toBe("");
  expect(el.querySelector(".st-instructions button")).toBeNull();
});
