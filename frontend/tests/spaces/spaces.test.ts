import { beforeEach, describe, expect, test, vi } from "vitest";

import { bootSpaces, deleteSpace, moveTabToSpace, saveNow, startWindow, switchSpace, switchWorkspace } from "../../src/spaces/actions";
import { isUnder } from "../../src/spaces/roots";
import { restoreSpace, saveSpaces, SpaceSaver } from "../../src/spaces/saved";
import { spacesOps, useSpaces } from "../../src/spaces/spaces";
import { useDialog } from "../../src/ui/dialog";
import { openTerminal } from "../../src/workbench/actions";
import { leaves } from "../../src/workbench/paneTree";
import { explorerRoot } from "../../src/workbench/labels";
import { activeTab, emptyTabs, idCounter, newTerminal, openFile, splitActivePane, tabsOfSpace, updateTab, type TerminalTab } from "../../src/workbench/tabs";
import { resetWorkbenchForTests, setTabs, wb } from "../../src/workbench/store";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";
import { resetSpacesWindow } from "./reset";

const space = (id: string, name: string) => ({ id, name, root: `/w/${id}`, env: { kind: "local" }, createdAt: 1, updatedAt: 1 });

function shellWith(files: Record<string, unknown> = {}): FakeShell {
  const shell = installFakeShell({ "vorn-spaces.json": files });
  shell.bridge
    .on("plugin:path|resolve_directory", () => "/home/u")
    .on("workspace_current_dir", () => "/home/u/launch")
    .on("workspace_authorize", (c) => c.args?.path);
  return shell;
}

beforeEach(() => {
  resetSpacesWindow();
});

// The window as the page builds it: the start tab, then the boot.
async function bootWindow() {
  await startWindow();
  openTerminal("plain", wb().launchCwd);
  setTabs((s) => ({ ...s, tabs: s.tabs.map((t) => ({ ...t, cold: true })) }));
  await bootSpaces();
}

describe("saved tabs", () => {
  test("a round trip rebuilds every savable tab cold, with new ids", () => {
    const ids = idCounter(1);
    let s = newTerminal({ ...emptyTabs("a"), booted: true }, ids, { cwd: "/w/a" }).state;
    s = splitActivePane(s, ids, "col").state;
    s = newTerminal(s, ids, { cwd: "/w/a/x", flavor: "blocks" }).state;
    s = updateTab(s, s.activeId as number, { customTitle: "build" });
    s = newTerminal(s, ids, { cwd: "/secret", flavor: "private" }).state;
    s = openFile(s, ids, "/w/a/notes.md", true);
    s = openFile(s, ids, "/w/a/main.ts", true);
    const saved = saveSpaces(s, "a", () => undefined).get("a");
    expect(saved?.tabs.map((t) => t.kind)).toEqual(["terminal", "terminal", "markdown", "editor"]);
    expect(saved?.activeTabIndex).toBe(3);

    const back = restoreSpace(JSON.parse(JSON.stringify(saved)), "a", idCounter(100));
    expect(back.every((t) => t.cold)).toBe(true);
    const [split, blocks] = back as [TerminalTab, TerminalTab];
    expect(leaves(split.paneTree).map((l) => l.cwd)).toEqual(["/w/a", "/w/a"]);
    expect(split.activeLeafId).toBe(leaves(split.paneTree)[1]?.id);
    expect(blocks).toMatchObject({ blocks: true, customTitle: "build", title: "build", cwd: "/w/a/x" });
    expect(back[0]?.id).toBe(100);
    // Saving the rebuilt tabs gives the same saved state.
    const again = saveSpaces({ ...emptyTabs("a"), tabs: back, activeId: back[3]?.id ?? null }, "a", () => undefined);
    expect(again.get("a")).toEqual(saved);
  });

  test("broken saved tabs are skipped; splits of one child collapse", () => {
    const tabs = restoreSpace(
      {
        tabs: [
          { kind: "terminal", tree: { kind: "split", dir: "row", children: [{ kind: "leaf", cwd: "/x" }] } },
          { kind: "editor" },
          { kind: "what" },
          null,
        ],
      },
      "s",
      idCounter(1),
    );
    expect(tabs).toHaveLength(1);
    expect((tabs[0] as TerminalTab).paneTree).toMatchObject({ kind: "leaf", cwd: "/x" });
    expect(restoreSpace({ tabs: "nope" }, "s", idCounter(1))).toEqual([]);
  });

  test("only spaces whose state changed are written again", () => {
    const ids = idCounter(1);
    let s = newTerminal(emptyTabs("a"), ids, { cwd: "/a" }).state;
    s = newTerminal(s, ids, { cwd: "/b", spaceId: "b", focus: false }).state;
    const saver = new SpaceSaver();
    expect([...saver.changes(s, "a").keys()]).toEqual(["a", "b"]);
    expect(saver.changes(s, "a").size).toBe(0);
    s = newTerminal(s, ids, { cwd: "/a2" }).state;
    expect([...saver.changes(s, "a").keys()]).toEqual(["a"]);
  });
});

describe("boot", () => {
  test("the first start makes the space Default at the launch folder and keeps the start tab", async () => {
    const shell = shellWith();
    await bootWindow();
    expect(useSpaces.getState()).toMatchObject({ activeId: "default", hydrated: true });
    expect(useSpaces.getState().spaces[0]).toMatchObject({ id: "default", name: "Default", root: "/home/u/launch", env: { kind: "local" } });
    expect(shell.files.get("vorn-spaces.json")?.get("activeId")).toBe("default");
    const tabs = wb().tabs;
    expect(tabs.tabs).toHaveLength(1);
    // Once booted, the active cold tab starts.
    expect(tabs.tabs[0]?.cold).toBe(false);
  });

  test("a second space keeps its own tabs across a restart", async () => {
    const shell = shellWith({
      spaces: [space("a", "A"), space("b", "B")],
      activeId: "b",
      "state:a": { tabs: [{ kind: "terminal", tree: { kind: "leaf", cwd: "/w/a" } }], activeTabIndex: 0 },
      "state:b": {
        tabs: [
          { kind: "terminal", tree: { kind: "leaf", cwd: "/w/b/1" } },
          { kind: "preview", url: "http://localhost:5173/x" },
        ],
        activeTabIndex: 1,
      },
    });
    await bootWindow();
    const s = wb().tabs;
    expect(s.tabs.map((t) => [t.spaceId, t.title])).toEqual([
      ["a", "a"],
      ["b", "1"],
      ["b", "localhost:5173"],
    ]);
    expect(s.tabs.find((t) => t.id === s.activeId)?.kind).toBe("preview");
    expect(s.tabs.filter((t) => t.cold).map((t) => t.spaceId)).toEqual(["a", "b"]);
    const authorized = shell.bridge.calls.filter((c) => c.command === "workspace_authorize").map((c) => c.args?.path);
    expect(authorized).toEqual(expect.arrayContaining(["/w/a", "/w/b/1"]));

    // The next start finds what this window saved.
    await saveNow();
    const file = shell.files.get("vorn-spaces.json");
    expect(file?.get("state:b")).toEqual({
      tabs: [
        { kind: "terminal", tree: { kind: "leaf", cwd: "/w/b/1", active: true } },
        { kind: "preview", url: "http://localhost:5173/x" },
      ],
      activeTabIndex: 1,
    });
  });

  test("a restart authorises the restored folders while it asks for the home, and shows the tabs after both", async () => {
    const shell = shellWith({
      spaces: [space("a", "A")],
      activeId: "a",
      "state:a": { tabs: [{ kind: "terminal", tree: { kind: "leaf", cwd: "/w/a" } }], activeTabIndex: 0 },
    });
    await startWindow();
    let home: (h: string) => void = () => {};
    shell.bridge.on("plugin:path|resolve_directory", () => new Promise<string>((r) => (home = r)));
    const booted = bootSpaces();
    await vi.waitFor(() => expect(shell.bridge.calls.some((c) => c.command === "workspace_authorize" && c.args?.path === "/w/a")).toBe(true));
    // The home is still unanswered: the restored tab waits for it.
    expect(wb().tabs.tabs.some((t) => t.spaceId === "a")).toBe(false);
    home("/home/u");
    await booted;
    expect(wb().tabs.tabs.map((t) => [t.spaceId, t.title])).toEqual([["a", "a"]]);
  });

  test("a stale active id picks the first space; a space of private tabs only gets a fresh terminal", async () => {
    shellWith({
      spaces: [space("a", "A"), space("b", "B")],
      activeId: "gone",
      "state:a": { tabs: [], activeTabIndex: 0 },
    });
    await bootWindow();
    expect(useSpaces.getState().activeId).toBe("a");
    const s = wb().tabs;
    expect(s.tabs).toHaveLength(1);
    expect(s.tabs[0]).toMatchObject({ spaceId: "a", kind: "terminal", cwd: "/home/u" });
  });
});

describe("deleting a space", () => {
  async function twoSpaces(shell: FakeShell) {
    shell.files.get("vorn-spaces.json")?.set("spaces", [space("a", "A"), space("b", "Work")]);
    await bootWindow();
    spacesOps.setActive("a");
    // A dirty editor in space b.
    setTabs((s) => {
      const withFile = openFile({ ...s, spaceForNew: "b" }, () => 500, "/w/b/x.ts", true);
      return { ...updateTab(withFile, 500, { dirty: true }), spaceForNew: "a" };
    });
  }

  test("asks before dropping unsaved editors; cancelling keeps everything", async () => {
    const shell = shellWith();
    await twoSpaces(shell);
    const pending = deleteSpace("b");
    await flush();
    const dialog = useDialog.getState().dialog;
    expect(dialog?.spec.message).toBe('1 file has unsaved changes in "Work". Deleting the space will discard them.');
    dialog?.resolve(false);
    expect(await pending).toBe(false);
    expect(useSpaces.getState().spaces.map((s) => s.id)).toEqual(["a", "b"]);
    expect(wb().tabs.tabs.some((t) => t.id === 500)).toBe(true);
  });

  test("asks about a running process and disposes the terminals once confirmed", async () => {
    const shell = shellWith();
    const disposed: number[] = [];
    registerTerminalHost({
      Pane: () => null,
      writeToLeaf: () => true,
      typeAtPrompt: () => true,
      isLeafBusy: async () => true,
      disposeLeaf: (id) => disposed.push(id),
    });
    await twoSpaces(shell);
    setTabs((s) => newTerminal(s, () => 600 + disposed.length, { cwd: "/w/b", spaceId: "b", focus: false }).state);
    const pending = deleteSpace("b");
    await flush();
    const dialog = useDialog.getState().dialog;
    expect(dialog?.spec.title).toBe("Delete Space?");
    dialog?.resolve(true);
    expect(await pending).toBe(true);
    expect(wb().tabs.tabs.every((t) => t.spaceId === "a")).toBe(true);
    expect(disposed.length).toBeGreaterThan(0);
    expect(shell.files.get("vorn-spaces.json")?.has("state:b")).toBe(false);
    registerTerminalHost(null as never);
  });
});

describe("switching spaces", () => {
  const terminalIn = (cwd: string) => ({ kind: "terminal", tree: { kind: "leaf", cwd } });

  test("a space without tabs gets a terminal in its folder, shown in the strip, when switched to", async () => {
    shellWith({ spaces: [space("a", "A"), space("b", "B")], activeId: "a", "state:a": { tabs: [terminalIn("/w/a")], activeTabIndex: 0 } });
    await bootWindow();
    switchSpace("b");
    const s = wb().tabs;
    const shown = s.tabs.find((t) => t.id === s.activeId);
    expect(shown).toMatchObject({ spaceId: "b", kind: "terminal", cwd: "/w/b", title: "b" });
    expect(tabsOfSpace(s, s.spaceForNew).map((t) => t.id)).toEqual([s.activeId]);
  });

  test("after an environment switch the other spaces come back with a tab of their own", async () => {
    const shell = shellWith({
      spaces: [space("a", "A"), space("b", "B")],
      activeId: "a",
      "state:a": { tabs: [terminalIn("/w/a")], activeTabIndex: 0 },
      "state:b": { tabs: [terminalIn("/w/b")], activeTabIndex: 0 },
    });
    shell.bridge.on("wsl_home", () => "/home/d");
    await bootWindow();
    expect(await switchWorkspace({ kind: "wsl", distro: "Debian" })).toBe(true);
    switchSpace("b");
    const s = wb().tabs;
    expect(s.tabs.find((t) => t.id === s.activeId)).toMatchObject({ spaceId: "b", cwd: "/w/b" });
  });

  test("a tab moved out of a space is saved in its new space only, and stays there after a restart", async () => {
    const shell = shellWith({
      spaces: [space("a", "A"), space("b", "B")],
      activeId: "a",
      "state:a": { tabs: [terminalIn("/w/a")], activeTabIndex: 0 },
      "state:b": { tabs: [terminalIn("/w/b/moved")], activeTabIndex: 0 },
    });
    await bootWindow();
    const moved = wb().tabs.tabs.find((t) => t.spaceId === "b")!;
    moveTabToSpace(moved.id, "a");
    await saveNow();
    const file = shell.files.get("vorn-spaces.json")!;
    expect((file.get("state:a") as { tabs: unknown[] }).tabs).toHaveLength(2);
    expect(file.get("state:b")).toEqual({ tabs: [], activeTabIndex: 0 });
    // The next start: the tab is in space a only.
    resetWorkbenchForTests();
    useSpaces.setState({ spaces: [], activeId: null, hydrated: false, initialActiveIndex: {} });
    await bootWindow();
    const cwds = wb().tabs.tabs.filter((t) => t.kind === "terminal").map((t) => [t.spaceId, (t as TerminalTab).cwd]);
    expect(cwds).toEqual([
      ["a", "/w/a"],
      ["a", "/w/b/moved"],
    ]);
  });

  test("the explorer and the assistant's root follow the space switched to, never the one left", async () => {
    shellWith({
      spaces: [space("a", "A"), space("b", "B")],
      activeId: "a",
      "state:a": { tabs: [terminalIn("/w/a/src")], activeTabIndex: 0 },
      "state:b": { tabs: [terminalIn("/w/b/api"), { kind: "editor", path: "/w/b/api/x.ts" }], activeTabIndex: 0 },
    });
    await bootWindow();
    const root = () => explorerRoot(wb().tabs, wb().launchCwd, wb().home);
    expect(root()).toBe("/w/a/src");
    // Space b opens on its editor: its own terminal's folder, not the one just seen in a.
    switchSpace("b");
    expect(activeTab(wb().tabs)?.kind).toBe("editor");
    expect(root()).toBe("/w/b/api");
    // Back in a, with an editor active there: a's own last folder.
    switchSpace("a");
    setTabs((s) => openFile(s, () => 900, "/w/a/src/y.ts", true));
    expect(root()).toBe("/w/a/src");
  });
});

describe("switching the environment", () => {
  test("the same environment does nothing; a dirty editor stops the switch", async () => {
    shellWith();
    await bootWindow();
    const alerts: string[] = [];
    window.alert = (m?: unknown) => void alerts.push(String(m));
    expect(await switchWorkspace({ kind: "local" })).toBe(false);
    const before = wb().tabs.tabs.length;
    setTabs((s) => updateTab(openFile(s, () => 700, "/f.ts", true), 700, { dirty: true }));
    expect(await switchWorkspace({ kind: "wsl", distro: "Debian" })).toBe(false);
    expect(alerts).toEqual(["Save or close unsaved editor tabs before switching workspace."]);
    expect(wb().tabs.tabs.length).toBe(before + 1);
  });
});

// A space's folders decide what the assistant reads without asking: the test is component-wise, and
// a "\\" in a Linux name is a character, so /w/proj\\x is a file beside /w/proj, not inside it.
test.each([
  ["/w/proj", "/w/proj", true],
  ["/w/proj/src/a.ts", "/w/proj", true],
  ["/w/proj/", "/w/proj", true],
  ["/w/project", "/w/proj", false],
  ["/w/proj\\evil", "/w/proj", false],
  ["/w/proj\\..\\etc", "/w/proj", false],
  ["/etc", "/", true],
])("isUnder(%s, %s) is %s", (path, root, under) => expect(isUnder(path, root)).toBe(under));
