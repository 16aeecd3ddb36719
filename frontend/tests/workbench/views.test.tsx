// A view plugs into the workbench by registering itself: a tab kind's view, a status-bar item, a
// title-bar item and its command show up without the workbench naming them.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { registerCommands, runCommand } from "../../src/workbench/commands";
import { registerSidebarPanel, registerStatusItem, registerTabView, registerTitleItem, viewsArriving, type TabViewProps } from "../../src/workbench/views";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { Workbench, startWorkbench } from "../../src/workbench/Workbench";
import { flush, installFakeShell } from "../shell-fakes";
import "./dom";

test("registered views, items and commands appear where they belong, and go again", async () => {
  installFakeShell().bridge.on("plugin:path|resolve_directory", () => "/home/u").on("get_launch_files", () => []);
  registerTerminalHost({ Pane: () => <div />, writeToLeaf: () => true, typeAtPrompt: () => true, isLeafBusy: async () => false, disposeLeaf: () => {} });
  const el = document.createElement("div");
  document.body.appendChild(el);
  startWorkbench("/home/u");
  await act(async () => {
    createRoot(el).render(<Workbench />);
    await flush();
  });

  // Opening a tab draws the tab's parts, not the side bar's panel again.
  let panelDrawn = 0;
  const offPanel = registerSidebarPanel("explorer", () => {
    panelDrawn++;
    return <div className="t-files" />;
  });
  await act(async () => {});
  const drawnBefore = panelDrawn;
  const offView = registerTabView("preview", { View: ({ tab }: TabViewProps) => <div className="t-preview">page {"url" in tab ? tab.url : ""}</div> });
  registerStatusItem("left", { id: "lsp", order: 30, View: () => <span className="t-lsp">lsp ok</span> });
  registerTitleItem("start", { id: "bell", order: 10, View: () => <span className="t-bell" /> });
  let opened = 0;
  registerCommands([{ id: "test.open", title: "Open test", keys: [{ key: "F9" }], run: () => void opened++ }]);
  await act(async () => {
    runCommand("tab.newPreview");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F9", cancelable: true }));
  });
  expect(el.querySelector(".wb-tabview:not([hidden]) .t-preview")?.textContent).toBe("page ");
  expect(panelDrawn).toBe(drawnBefore);
  // The status item sits after the path bar (order 20); the title item before the tab strip.
  const status = [...(el.querySelector(".wb-statusbar")?.children ?? [])].map((c) => c.className);
  expect(status.indexOf("t-lsp")).toBeGreaterThan(status.indexOf("wb-pathbar"));
  const bar = el.querySelector(".wb-titlebar") as Element;
  expect(bar.querySelector(".t-bell ~ .wb-tabstrip-wrap")).not.toBeNull();
  expect(opened).toBe(1);

  // While the views that load later are on their way, a tab of a kind not registered waits for its
  // view; once they are in and it has none, it names what it holds.
  let arrived = () => {};
  await act(async () => {
    offView();
    viewsArriving(new Promise<void>((r) => (arrived = r)));
  });
  expect(el.querySelector(".t-preview")).toBeNull();
  expect(el.querySelector(".wb-tabview:not([hidden])")?.innerHTML).toBe("");
  await act(async () => {
    arrived();
    await flush();
  });
  expect(el.querySelector(".wb-tabview:not([hidden]) .wb-otherview-title")?.textContent).toBe("preview");
  offPanel();
});
