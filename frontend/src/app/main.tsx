import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import { createRoot } from "react-dom/client";

import { isInert } from "../frame/bridge";
import { borderlessChrome } from "../frame/platform";
import { RELOADED_NOTICE, applyChrome, prepareMainWindow, showAfterFirstRender, takeReloadedMark } from "../frame/startup";
import { installAssistant } from "../assistant/install";
import { installCompletion } from "../completion";
import { installEditor } from "../editor";
import { installExplorer } from "../explorer";
import { installInputBar } from "../inputbar";
import { installLsp } from "../lsp";
import { installMarkdown } from "../markdown";
import { installPalette, setThemePreview, setThemeSource } from "../palette";
import { installPreview } from "../preview";
import { installScm } from "../scm";
import { installSpaces } from "../spaces";
import { installTerminalView } from "../terminal/host";
import { installThemes, listThemes, previewThemeId, ThemeProvider } from "../themes";
import { toast } from "../ui/toasts";
import { installUpdatePrompt } from "../update";
import { Workbench, startWorkbench } from "../workbench/Workbench";
import { registerTerminalCommands } from "./terminalCommands";
import "../styles/app.css";
import "../styles/workbench.css";

// A framed copy of the page, or a page outside the program, does nothing at all.
if (!isInert()) {
  applyChrome(borderlessChrome);
  installThemes("main");
  const launchDir = await prepareMainWindow();
  const root = document.getElementById("root");
  if (root) {
    installTerminalView();
    registerTerminalCommands();
    installSpaces();
    installEditor();
    installCompletion();
    installLsp();
    installMarkdown();
    installPreview();
    installExplorer();
    installScm();
    installInputBar();
    installPalette();
    setThemeSource(listThemes);
    setThemePreview(previewThemeId);
    startWorkbench(launchDir);
    // After the workbench: its commands for the AI keys only open the settings.
    installAssistant();
    createRoot(root).render(
      <ThemeProvider>
        <Workbench />
      </ThemeProvider>,
    );
    installUpdatePrompt();
    showAfterFirstRender();
    if (takeReloadedMark()) toast(RELOADED_NOTICE, "warning", "page-reloaded", { duration: 15000 });
  }
}
