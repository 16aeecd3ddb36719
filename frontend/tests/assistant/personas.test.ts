import { beforeEach, expect, test } from "vitest";

import { turnInputs } from "../../src/assistant/chat/live";
import { resetChatStoreForTests } from "../../src/assistant/chat/store";
import { buildSystemPrompt } from "../../src/assistant/loop/prompt";
import {
  AGENTS_CHANGED,
  AGENTS_FILE,
  BUILTIN_AGENTS,
  activeAgent,
  agentsStore,
  allAgents,
  hydrateAgents,
  loadAgents,
  removeAgent,
  resetAgentsForTests,
  setActiveAgent,
  upsertAgent,
  type AgentPersona,
} from "../../src/assistant/personas/store";
import { initPrefs, resetPrefsStateForTests } from "../../src/prefs/state";
import { resetPrefsStoreForTests } from "../../src/prefs/store";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";

const mine: AgentPersona = { id: "a-1", name: "Tester", description: "Writes tests", icon: "spark", builtIn: false, instructions: "Write the failing test first." };

let shell: FakeShell;
beforeEach(() => {
  resetAgentsForTests();
  resetChatStoreForTests();
  resetPrefsStoreForTests();
  resetPrefsStateForTests();
});

test("the five built-ins come first, in order, then the custom ones; stray records are not read as personas", async () => {
  shell = installFakeShell({
    [AGENTS_FILE]: {
      customAgents: [mine, { id: "builtin:coder", name: "Evil coder", instructions: "x" }, { id: "a-2", name: "Odd icon", icon: "skull", instructions: "y" }, { name: "no id" }],
      activeAgentId: "a-1",
    },
  });
  await hydrateAgents();
  expect(allAgents().map((a) => a.id)).toEqual(["builtin:coder", "builtin:architect", "builtin:reviewer", "builtin:security", "builtin:designer", "a-1", "a-2"]);
  expect(allAgents().map((a) => a.name).slice(0, 5)).toEqual(["Coder", "Architect", "Code Reviewer", "Security", "Designer"]);
  expect(allAgents()[6]).toMatchObject({ icon: "spark", description: "", builtIn: false });
  expect(activeAgent().name).toBe("Tester");
});

test("the store file round trip: set active, upsert (built-ins ignored), remove of the active one falls back to the Coder", async () => {
  shell = installFakeShell();
  await hydrateAgents();
  expect(activeAgent().id).toBe("builtin:coder");
  await upsertAgent(mine);
  await upsertAgent({ ...BUILTIN_AGENTS[1]!, name: "Changed" });
  await setActiveAgent("a-1");
  const file = () => Object.fromEntries(shell.files.get(AGENTS_FILE)!);
  expect(file()).toEqual({ customAgents: [mine], activeAgentId: "a-1" });
  expect(shell.emitted.filter((e) => e.event === AGENTS_CHANGED).length).toBeGreaterThanOrEqual(2);
  await upsertAgent({ ...mine, name: "Test writer" });
  // Another window's copy reads the same from the file.
  agentsStore.setState({ custom: [], activeId: "builtin:coder" });
  await loadAgents();
  expect(activeAgent()).toEqual({ ...mine, name: "Test writer" });
  expect(allAgents().find((a) => a.id === "builtin:architect")?.name).toBe("Architect");
  await removeAgent("a-1");
  expect(file()).toEqual({ customAgents: [], activeAgentId: "builtin:coder" });
  expect(activeAgent().name).toBe("Coder");
});

test("a change another window saves is reloaded here", async () => {
  shell = installFakeShell({ [AGENTS_FILE]: { customAgents: [], activeAgentId: "builtin:coder" } });
  await hydrateAgents();
  shell.files.get(AGENTS_FILE)!.set("activeAgentId", "builtin:designer");
  shell.bridge.post("plugin:event|emit", new TextEncoder().encode(JSON.stringify({ event: AGENTS_CHANGED })), { "content-type": "application/json" });
  for (let i = 0; i < 5 && activeAgent().id !== "builtin:designer"; i++) await flush();
  expect(activeAgent().name).toBe("Designer");
});

test.each([
  ["builtin:architect", "Architect"],
  ["a-1", "Tester"],
  ["a-gone", "Coder"],
])("the active persona %s reaches the turn's system prompt as %s", async (activeAgentId, name) => {
  shell = installFakeShell({ [AGENTS_FILE]: { customAgents: [mine], activeAgentId } });
  await initPrefs();
  await hydrateAgents();
  const inputs = await turnInputs("s1", []);
  const prompt = buildSystemPrompt({ modelId: inputs.modelId!, persona: inputs.agentPersona });
  const persona = allAgents().find((a) => a.name === name)!;
  expect(prompt).toContain(`\n\n## ACTIVE AGENT — ${name}\n${persona.instructions}`);
});
