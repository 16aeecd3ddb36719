import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import { createRoot } from "react-dom/client";

import { assistantShortcuts } from "../assistant/shortcuts";
import { isInert } from "../frame/bridge";
import { borderlessChrome, isMac } from "../frame/platform";
import { RELOADED_NOTICE, applyChrome, holdStart, prepareMainWindow, releaseStart, showAfterFirstRender, startSettled, takeReloadedMark } from "../frame/startup";
import { installExplorer } from "../explorer";
import { clock } from "../lib/clock";
import { installPalette, setThemePreview, setThemeSource } from "../palette";
import { installPreview } from "../preview";
import { installSpaces } from "../spaces";
import { waitForAnyFirstCwd } from "../terminal";
import { installTerminalView } from "../terminal/host";
import { installThemes, listThemes, previewThemeId, ThemeProvider } from "../themes";
import { toast } from "../ui/toasts";
import { installUpdatePrompt } from "../update";
import { activeTab, isTerminal } from "../workbench/tabs";
import { deferKeys } from "../workbench/commands";
import { wb } from "../workbench/store";
import { registerTitleItem, viewsArriving } from "../workbench/views";
import { Workbench, startWorkbench } from "../workbench/Workbench";
import { registerTerminalCommands } from "./terminalCommands";
import "../styles/app.css";
import "../styles/workbench.css";

// The next frame; a window not shown yet draws none, so a short wait stands in for it.
const frame = () =>
  new Promise<void>((r) => {
    const cancel = clock.after(100, r);
    requestAnimationFrame(() => {
      cancel();
      r();
    });
  });

// The room of a title-bar button that is not there yet.
const TitleButtonRoom = () => <span className="wb-iconbtn" style={{ visibility: "hidden" }} aria-hidden />;

// The start has settled once the first prompt is on the screen: the shell reports its folder just
// before it prints the prompt, which is drawn within the next two frames. A start that shows another
// kind of tab first, or a block terminal (whose prompt is the input bar), settles when the tabs are
// open.
async function settle(opened: Promise<void>): Promise<void> {
  await opened.catch((e) => console.error("[vorn] start:", e));
  const tab = activeTab(wb().tabs);
  if (isTerminal(tab) && !tab.blocks) await waitForAnyFirstCwd();
  await frame();
  await frame();
  releaseStart();
}

// A framed copy of the page, or a page outside the program, does nothing at all.
if (!isInert()) {
  holdStart();
  applyChrome(borderlessChrome);
  installThemes("main");
  const launchDir = await prepareMainWindow();
  const root = document.getElementById("root");
  if (root) {
    installTerminalView();
    registerTerminalCommands();
    installSpaces();
    installPreview();
    installExplorer();
    installPalette();
    setThemeSource(listThemes);
    setThemePreview(previewThemeId);
    const features = startSettled().then(() => import("./features"));
    features.catch((e) => console.error("[vorn] features not loaded:", e));
    // Until they are in, their tabs wait for their views and their keys wait for them.
    viewsArriving(features);
    deferKeys(assistantShortcuts(isMac), features);
    // The agent button's room in the title bar is kept from the start: the tab strip narrowing as it
    // came in would scroll the strip under the pointer.
    registerTitleItem("end", { id: "agent-centre", order: 10, View: TitleButtonRoom });
    const opened = startWorkbench(launchDir);
    createRoot(root).render(
      <ThemeProvider>
        <Workbench />
      </ThemeProvider>,
    );
    installUpdatePrompt();
    showAfterFirstRender();
    void settle(opened);
    if (takeReloadedMark()) toast(RELOADED_NOTICE, "warning", "page-reloaded", { duration: 15000 });
  }
}
