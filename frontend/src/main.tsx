import { createRoot } from "react-dom/client";

import { isInert } from "./frame/bridge";
import { borderlessChrome } from "./frame/platform";
import { applyChrome, prepareMainWindow, showAfterFirstRender } from "./frame/startup";
import { Workbench } from "./workbench/Workbench";
import "./styles/app.css";

// A framed copy of the page, or a page outside the program, does nothing at all.
if (!isInert()) {
  applyChrome(borderlessChrome);
  const launchDir = await prepareMainWindow();
  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(<Workbench launchDir={launchDir} />);
    showAfterFirstRender();
  }
}
