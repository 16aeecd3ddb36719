import { createRoot } from "react-dom/client";

import { isInert } from "../frame/bridge";
import { borderlessChrome } from "../frame/platform";
import { applyChrome, showAfterFirstRender } from "../frame/startup";
import { SettingsApp } from "../settings/SettingsApp";
import "../styles/app.css";

if (!isInert()) {
  applyChrome(borderlessChrome);
  const root = document.getElementById("settings-root");
  if (root) {
    const tab = new URLSearchParams(location.search).get("tab");
    createRoot(root).render(<SettingsApp initialTab={tab} />);
    showAfterFirstRender();
  }
}
