// A path dropped on a pane is quoted for the shell that pane runs, not for the shell chosen since.
import { describe, expect, test } from "vitest";

import { usePrefs } from "../../src/prefs/state";
import { typePaths } from "../../src/workbench/actions";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { installMemoryBridge } from "../memory-bridge";

describe("paths typed into a pane", () => {
  test.each([
    ["/usr/bin/fish", "bash", `'/w/it\\'s' `],
    ["/bin/bash", "/usr/bin/fish", `'/w/it'\\''s' `],
  ])("a pane running %s with %s chosen since", async (running, chosen, typed) => {
    installMemoryBridge().on("pty_shell_name", () => "bash");
    usePrefs.setState({ terminalShell: chosen });
    const seen: string[] = [];
    registerTerminalHost({
      Pane: () => null,
      writeToLeaf: () => true,
      typeAtPrompt: (_leaf, text) => (seen.push(text), true),
      isLeafBusy: async () => false,
      disposeLeaf: () => {},
      leafShell: () => running,
    });
    await typePaths(7, ["/w/it's"]);
    expect(seen).toEqual([typed]);
    registerTerminalHost(null as never);
  });
});
