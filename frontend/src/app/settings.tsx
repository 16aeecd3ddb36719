import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import { createRoot } from "react-dom/client";

import { isInert } from "../frame/bridge";
import { borderlessChrome, isMac } from "../frame/platform";
import { applyChrome, showAfterFirstRender } from "../frame/startup";
import { initPrefs } from "../prefs/state";
import { installSettingsPages, setShortcutList, SettingsApp } from "../settings";
import { installThemes, ThemeProvider } from "../themes";
import { allShortcuts } from "./shortcuts";
import "../styles/app.css";
import "../styles/workbench.css";

if (!isInert()) {
  applyChrome(borderlessChrome);
  installThemes("settings");
  const root = document.getElementById("settings-root");
  if (root) {
    installSettingsPages();
    setShortcutList(allShortcuts(isMac));
    const tab = new URLSearchParams(location.search).get("tab");
    createRoot(root).render(
      <ThemeProvider>
        <SettingsApp initialTab={tab} />
      </ThemeProvider>,
    );
    void initPrefs().catch((e) => console.error("[vorn] preferences not loaded:", e));
    showAfterFirstRender("settings show failed:");
  }
}
