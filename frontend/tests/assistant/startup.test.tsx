// The AI button right after a start, before the key store has answered: the click waits for the
// keys instead of taking the AI for unusable (which opened the settings and left the main window
// as it was).
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { installAssistant } from "../../src/assistant/install";
import { useChatStore } from "../../src/assistant/chat/store";
import { Workbench, startWorkbench } from "../../src/workbench/Workbench";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { flush, installFakeShell } from "../shell-fakes";
import "../workbench/dom";

test("a click on the AI button before the keys are read opens the panel once they are", async () => {
  const shell = installFakeShell();
  let answerKeys: (v: (string | null)[]) => void = () => {};
  shell.bridge
    .on("plugin:path|resolve_directory", () => "/home/u")
    .on("workspace_current_dir", () => "/home/u/proj")
    .on("get_launch_files", () => [])
    .on("fs_read_file", () => Promise.reject("not found"))
    // A stored key for the first provider, given when the key store gets round to it.
    .on("secrets_get_all", (c) => new Promise((ok) => (answerKeys = () => ok((c.args?.accounts as string[]).map((_, i) => (i === 0 ? "sk-stored" : null))))));
  registerTerminalHost({ Pane: () => <div className="fake-term" />, writeToLeaf: () => true, typeAtPrompt: () => true, isLeafBusy: async () => false, disposeLeaf: () => {} });
  const el = document.body.appendChild(document.createElement("div"));
  startWorkbench("/home/u/proj");
  installAssistant();
  await act(async () => {
    createRoot(el).render(
      <div className="vorn-frame">
        <Workbench />
      </div>,
    );
    for (let i = 0; i < 10; i++) await flush();
  });
  const button = el.querySelector<HTMLButtonElement>('.ai-status-btn[title^="Open AI agent"]')!;
  await act(async () => button.click());
  expect(shell.bridge.calls.some((c) => c.command === "open_settings_window")).toBe(false);
  await act(async () => {
    answerKeys([]);
    for (let i = 0; i < 10; i++) await flush();
  });
  expect(useChatStore.getState().panelOpen).toBe(true);
  expect(el.querySelector<HTMLElement>(".ai-panel")?.hidden).toBe(false);
  expect(el.querySelector(".ai-panel .ai-input")).not.toBeNull();
  expect(shell.bridge.calls.some((c) => c.command === "open_settings_window")).toBe(false);
});
