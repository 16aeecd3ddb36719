// The self-update check: the main window's prompt and the About tab's button.
import { createRoot } from "react-dom/client";
import { createElement } from "react";

import { UpdatePrompt } from "./view";

export { UpdateButton, UpdatePrompt, useUpdater } from "./view";
export { buttonLabel, createUpdater, isNewer, isReleasePageUrl, isReleaseVersion, type UpdateState } from "./state";

// The prompt has a root of its own in the main window and checks once at start.
export function installUpdatePrompt(): void {
  const host = document.createElement("div");
  host.id = "vorn-update";
  document.body.appendChild(host);
  createRoot(host).render(createElement(UpdatePrompt));
}
