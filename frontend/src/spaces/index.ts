// Spaces in the main window: the switcher in the title bar, the environment picker in the status
// bar, the space shortcuts, the boot that restores every space's tabs, and their saving.
import { isMac, isWindows } from "../frame/platform";
import { registerCommands, withShortcuts } from "../workbench/commands";
import { addFlush, setBoot } from "../workbench/lifecycle";
import { useWorkbench } from "../workbench/store";
import { registerStatusItem, registerTitleItem } from "../workbench/views";
import { bootSpaces, saveNow, scheduleSave, startWindow, stepSpace } from "./actions";
import { EnvPicker } from "./EnvPicker";
import "./env";
import { setOverview } from "./overview";
import { spaceShortcuts } from "./shortcuts";
import { SpaceSwitcher } from "./SpaceSwitcher";
import { spacesFile, useSpaces } from "./spaces";

// What the palette uses: the spaces, switching and creating.
export { useSpaces } from "./spaces";
export { switchSpace } from "./actions";
export { openNewSpaceDialog } from "./FolderDialog";
export { insideRoots, isUnder, spaceRoots } from "./roots";

export function installSpaces(): void {
  registerTitleItem("start", { id: "spaces", order: 20, View: SpaceSwitcher });
  if (isWindows) registerStatusItem("left", { id: "env", order: 10, View: EnvPicker });
  registerCommands(
    withShortcuts(spaceShortcuts(isMac), {
      "space.next": { run: () => stepSpace(1) },
      "space.prev": { run: () => stepSpace(-1) },
      "space.overview": { run: () => setOverview(true) },
    }),
  );
  // The spaces file loads while home and the working directory are asked.
  setBoot(() => {
    spacesFile().catch(() => {});
    return startWindow().then(bootSpaces);
  });
  addFlush(saveNow);
  // Each change of the tabs, the active tab or the active space restarts the quiet timer.
  let tabs = useWorkbench.getState().tabs;
  useWorkbench.subscribe((s) => {
    if (s.tabs === tabs) return;
    tabs = s.tabs;
    scheduleSave();
  });
  let space = useSpaces.getState().activeId;
  useSpaces.subscribe((s) => {
    if (s.activeId === space) return;
    space = s.activeId;
    scheduleSave();
  });
}
