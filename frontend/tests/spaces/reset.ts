// The spaces of a window as a fresh start finds them: no workbench, spaces file or settings read yet.
import { resetPrefsStateForTests } from "../../src/prefs/state";
import { resetPrefsStoreForTests } from "../../src/prefs/store";
import { useEnv } from "../../src/spaces/env";
import { resetSpacesFileForTests, useSpaces } from "../../src/spaces/spaces";
import { resetWorkbenchForTests } from "../../src/workbench/store";

export function resetSpacesWindow(): void {
  resetWorkbenchForTests();
  resetSpacesFileForTests();
  resetPrefsStoreForTests();
  resetPrefsStateForTests();
  useSpaces.setState({ spaces: [], activeId: null, hydrated: false, initialActiveIndex: {} });
  useEnv.setState({ env: { kind: "local" } });
}
