// The context meter's session cost: each step priced by the model that ran it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { turnInputs } from "../../src/assistant/chat/live";
import { initialAgentMeta, resetChatStoreForTests, setSelectedModelId, useChatStore } from "../../src/assistant/chat/store";
import { ContextMeter } from "../../src/assistant/window/ContextMeter";
import { installFakeShell } from "../shell-fakes";
import "../workbench/dom";

test("switching models does not re-price the turns already run", async () => {
  installFakeShell();
  resetChatStoreForTests();
  useChatStore.setState({ sessions: [{ id: "s-1", title: "t", createdAt: 1, updatedAt: 1 }], activeSessionId: "s-1" });
  setSelectedModelId("gpt-5.4-mini");
  const mini = await turnInputs("s-1", []);
  mini.onUsage!({ inputTokens: 1_000_000, cachedInputTokens: 400_000, outputTokens: 100_000 });
  setSelectedModelId("claude-opus-4-7");

  const el = document.createElement("div");
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(<ContextMeter />));
  await act(async () => el.querySelector<HTMLButtonElement>(".ai-meter")!.click());
  const cost = () => [...el.querySelectorAll(".ai-meter-row")].find((r) => r.firstElementChild?.textContent === "Session cost")?.lastElementChild?.textContent;
  expect(cost()).toBe("$0.930");

  const opus = await turnInputs("s-1", []);
  await act(async () => opus.onUsage!({ inputTokens: 100_000, cachedInputTokens: 0, outputTokens: 10_000 }));
  expect(cost()).toBe("$3.18");
  // A model without prices adds nothing; with no priced step at all the cost is absent.
  setSelectedModelId("lmstudio-local");
  await act(async () => (await turnInputs("s-1", [])).onUsage!({ inputTokens: 5, cachedInputTokens: 0, outputTokens: 5 }));
  expect(cost()).toBe("$3.18");
  await act(async () => useChatStore.setState({ agentMeta: initialAgentMeta() }));
  await act(async () => (await turnInputs("s-1", [])).onUsage!({ inputTokens: 5, cachedInputTokens: 0, outputTokens: 5 }));
  expect(cost()).toBe("—");
});
