// Editors opened through a linked folder are found by their canonical path too: a delete or a
// rename made through the real folder reaches them.
import { beforeEach, describe, expect, it } from "vitest";

import { closeDeleted, followRename } from "../../src/workbench/actions";
import { ids, resetWorkbenchForTests, setTabs, useWorkbench } from "../../src/workbench/store";
import { openFile, updateTab, type EditorTab } from "../../src/workbench/tabs";
import { installMemoryBridge } from "../memory-bridge";

// /space/linked is a link to /real.
const canonical: Record<string, string> = { "/space/linked": "/real", "/real": "/real", "/space": "/space" };

const editors = () => useWorkbench.getState().tabs.tabs.filter((t): t is EditorTab => t.kind === "editor");
const linked = () => editors().filter((t) => t.path !== "/space/keep.txt");

beforeEach(() => {
  resetWorkbenchForTests();
  installMemoryBridge().on("fs_canonicalize", (c) => {
    const p = c.args?.path as string;
    if (canonical[p]) return canonical[p];
    throw "No such file or directory (os error 2)";
  });
  // Another tab keeps the space from being left without one.
  setTabs((t) => openFile(t, ids, "/space/keep.txt", true));
  setTabs((t) => openFile(t, ids, "/space/linked/a.txt", true));
  const tab = editors()[1] as EditorTab;
  setTabs((t) => updateTab(t, tab.id, { realPath: "/real/a.txt" }));
});

describe("an editor opened through a linked folder", () => {
  it("closes when its file is deleted through the real folder", async () => {
    await closeDeleted("/real/a.txt");
    expect(linked()).toEqual([]);
  });

  it("follows a rename made through the real folder", async () => {
    await followRename("/real/a.txt", "/real/b.txt");
    expect(linked().map((t) => [t.path, t.title])).toEqual([["/real/b.txt", "b.txt"]]);
  });

  it("stays open when only the link is removed elsewhere", async () => {
    await closeDeleted("/space/other");
    expect(linked()).toHaveLength(1);
  });
});
