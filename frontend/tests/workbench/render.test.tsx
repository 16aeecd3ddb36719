// The workbench mounts in a page with the in-memory shell: the first tab, the space, dialogs.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { installSpaces } from "../../src/spaces";
import { Workbench, startWorkbench } from "../../src/workbench/Workbench";
import { requestCloseTab } from "../../src/workbench/actions";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { useWorkbench, wb } from "../../src/workbench/store";
import { flush, installFakeShell } from "../shell-fakes";
import "./dom";

test("the window renders its first terminal tab, boots the spaces and asks before closing a busy tab", async () => {
  const shell = installFakeShell();
  shell.bridge
    .on("plugin:path|resolve_directory", () => "/home/u")
    .on("workspace_current_dir", () => "/home/u/proj")
    .on("get_launch_files", () => []);
  const mounted: number[] = [];
  let working = false;
  const agentListeners = new Set<() => void>();
  registerTerminalHost({
    agentSummary: () => (working ? { state: "working", agent: null } : null),
    subscribeAgentSummary: (fn) => {
      agentListeners.add(fn);
      return () => agentListeners.delete(fn);
    },
    Pane: ({ leafId }) => {
      mounted.push(leafId);
      return <div className="fake-term" />;
    },
    writeToLeaf: () => true,
    typeAtPrompt: () => true,
    isLeafBusy: async () => true,
    disposeLeaf: () => {},
  });
  const el = document.createElement("div");
  document.body.appendChild(el);
  installSpaces();
  startWorkbench("/home/u/proj");
  await act(async () => {
    createRoot(el).render(<Workbench />);
    for (let i = 0; i < 5; i++) await flush();
  });
  expect(el.querySelectorAll(".wb-tab")).toHaveLength(1);
  expect(el.querySelector(".wb-tab-label")?.textContent).toBe("proj");
  expect(el.querySelector(".wb-space-name")?.textContent).toBe("Default");
  expect(document.title).toBe("proj");
  // The cold start tab starts once the boot is done: tab 1, leaf 2.
  expect(mounted).toContain(2);
  // An agent signal reaches the tab's icon by itself.
  expect(el.querySelector(".wb-agent")).toBeNull();
  await act(async () => {
    working = true;
    for (const fn of agentListeners) fn();
  });
  expect(el.querySelector(".wb-agent-working")).not.toBeNull();

  await act(async () => {
    (el.querySelector(".wb-newtab") as HTMLButtonElement).click();
  });
  await act(async () => {
    (el.querySelector(".wb-menuitem") as HTMLButtonElement).click();
  });
  expect(el.querySelectorAll(".wb-tab")).toHaveLength(2);
  let closed: Promise<boolean> = Promise.resolve(false);
  await act(async () => {
    closed = requestCloseTab(wb().tabs.activeId as number);
    await flush();
  });
  expect(el.querySelector(".wb-dialog h2")?.textContent).toBe("Close Terminal?");
  await act(async () => {
    (el.querySelector(".wb-btn-danger") as HTMLButtonElement).click();
  });
  expect(await closed).toBe(true);
  expect(useWorkbench.getState().tabs.tabs).toHaveLength(1);
});
