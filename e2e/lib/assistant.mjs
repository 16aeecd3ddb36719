// The assistant in the real window: the fake model server as its local endpoint, and its panel open.
import assert from "node:assert/strict";

export async function useFakeModel(s, fake) {
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    assert.equal(await s.writePref(k, v), true);
}

export async function openAssistantPanel(s) {
  const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
  await s.waitFor(() => exists('.ai-status-btn[title^="Open AI agent"]'));
  await s.click('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-input"));
}
