import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test } from "vitest";

import { receiver } from "../src/frame/bridge";
import type { UpdaterDeps } from "../src/update/state";
import { UpdatePrompt } from "../src/update/view";
import { installMemoryBridge } from "./memory-bridge";
import { flush } from "./shell-fakes";

let cleanup: (() => void) | null = null;
afterEach(() => cleanup?.());

test("a download without a known total shows only its size and an indeterminate bar, and closing does not dismiss it", async () => {
  localStorage.clear();
  const bridge = installMemoryBridge();
  let channel = 0;
  let finish: (v: null) => void = () => {};
  bridge
    .on("plugin:updater|check", () => ({ version: "0.9.0", currentVersion: "0.8.5", body: "" }))
    .on("plugin:updater|download_and_install", (c) => {
      channel = Number(String(c.args?.onEvent).split(":")[1]);
      return new Promise((r) => (finish = r));
    });
  const deps: UpdaterDeps = { installable: () => true, appVersion: async () => "0.8.5", fetch: fetch };
  const el = document.body.appendChild(document.createElement("div"));
  const root = createRoot(el);
  cleanup = () => {
    act(() => root.unmount());
    el.remove();
  };
  await act(async () => {
    root.render(<UpdatePrompt deps={deps} />);
    await flush();
  });
  expect(el.querySelector("h2")?.textContent).toBe("Vorn v0.9.0 is available");
  expect(el.querySelector(".up-text")?.textContent).toBe("A new version is ready to install.");
  const installButton = [...el.querySelectorAll("button")].find((b) => b.textContent === "Install & restart")!;
  await act(async () => {
    installButton.click();
    await flush();
    receiver.j(channel, { event: "Started", data: {} });
    receiver.j(channel, { event: "Progress", data: { chunkLength: 2048 } });
    await flush();
  });
  expect(el.querySelector("h2")?.textContent).toBe("Downloading update…");
  expect(el.querySelector(".up-text")?.textContent).toBe("2.0 KB");
  expect(el.querySelector("progress")?.hasAttribute("value")).toBe(false);
  await act(async () => {
    el.querySelector<HTMLElement>(".wb-overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    await flush();
  });
  expect(el.querySelector("h2")?.textContent).toBe("Downloading update…");
  await act(async () => {
    receiver.j(channel, { event: "Finished" });
    finish(null);
    await flush();
  });
  expect(el.querySelector("h2")?.textContent).toBe("Update ready");
});
