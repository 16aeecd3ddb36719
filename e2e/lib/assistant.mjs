// The assistant on a fake model server: the server as the local endpoint and default model, and the
// side panel open with its composer.
import assert from "node:assert/strict";

export async function assistantOnFake(s, fake) {
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    assert.equal(await s.writePref(k, v), true);
  const exists = (selector) => s.execute(`return !!document.querySelector(arguments[0]);`, [selector]);
  await s.waitFor(() => exists('.ai-status-btn[title^="Open AI agent"]'));
  await s.click('.ai-status-btn[title^="Open AI agent"]');
  await s.waitFor(() => exists(".ai-panel:not([hidden]) .ai-input"));
}
