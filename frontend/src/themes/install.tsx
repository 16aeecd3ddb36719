import { createRoot } from "react-dom/client";

import { startSettled } from "../frame/startup";
import { BUILTIN_THEMES } from "./builtins";
import { listenThemeEdits } from "./edit";
import { BackgroundLayer, ThemeProvider } from "./provider";
import { autoEditorTheme, startThemeState, useThemeState } from "./state";

// Built-in themes, then custom ones, for pickers outside the Themes tab.
export function listThemes(): { id: string; name: string }[] {
  return [...BUILTIN_THEMES, ...useThemeState.getState().customThemes].map((t) => ({ id: t.id, name: t.name }));
}

// The background layer has a root of its own so it sits over whatever the page renders.
function mountBackground(): void {
  const host = document.createElement("div");
  host.id = "vorn-background";
  document.body.appendChild(host);
  createRoot(host).render(
    <ThemeProvider>
      <BackgroundLayer />
    </ThemeProvider>,
  );
}

export function installThemes(window: "main" | "settings"): void {
  void startThemeState();
  mountBackground();
  if (window !== "main") return;
  listenThemeEdits();
  // Loaded here so the settings window does not carry the editor; the main window loads it once its
  // start has settled.
  void startSettled()
    .then(() => import("../editor"))
    .then(({ refreshAutoEditorTheme, setAutoEditorTheme }) => {
      setAutoEditorTheme(autoEditorTheme);
      useThemeState.subscribe(refreshAutoEditorTheme);
    });
}
