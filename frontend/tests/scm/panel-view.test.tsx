// The panel mounted on the in-memory back end: the list's keys act on the focused row, and the
// discard key asks like the row's button.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { ScmPanel } from "../../src/scm/Panel";
import { refresh, resetScmForTests } from "../../src/scm/state";
import { useDialog } from "../../src/ui/dialog";
import { resetWorkbenchForTests, useWorkbench } from "../../src/workbench/store";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import "../workbench/dom";

let bridge: MemoryBridge;
let root: Root;
let el: HTMLElement;

const changed = (path: string, worktree: string) => ({
  path,
  originalPath: null,
  indexStatus: worktree === "?" ? "?" : " ",
  worktreeStatus: worktree,
  staged: false,
  unstaged: true,
  untracked: worktree === "?",
  statusLabel: "",
});

beforeEach(async () => {
  resetWorkbenchForTests();
  resetScmForTests();
  useWorkbench.setState({ launchCwd: "/r" });
  const status = { repoRoot: "/r", branch: "main", upstream: null, ahead: 0, behind: 0, isDetached: false, truncated: false, changedFiles: [changed("a.txt", "M"), changed("b.txt", "?")] };
  bridge = installMemoryBridge()
    .on("git_panel_snapshot", () => ({ repo: { repoRoot: "/r", branch: "main", upstream: null, isDetached: false }, status }))
    .on("git_status", () => status)
    .on("git_stage", () => null);
  // jsdom lays nothing out: the list is given a height so that its rows render.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(480);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(480);
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => {
    await refresh();
    root.render(<ScmPanel root="/r" visible />);
  });
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  vi.restoreAllMocks();
});

const press = async (key: string) => {
  const list = el.querySelector(".scm-list") as HTMLElement;
  await act(async () => void list.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
};

test("keys move the focus row, stage it, and ask before discarding it", async () => {
  expect([...el.querySelectorAll(".scm-row")].map((r) => (r as HTMLElement).dataset.path)).toEqual(["a.txt", "b.txt"]);
  await press("ArrowDown");
  await press("ArrowDown");
  expect(el.querySelector(".scm-row-focus")?.getAttribute("data-path")).toBe("b.txt");
  await press("d");
  expect(useDialog.getState().dialog?.spec.message).toBe('Discard changes in "b.txt"? This cannot be undone.');
  await act(async () => useDialog.getState().dialog?.resolve(false));
  expect(bridge.calls.some((c) => c.command === "git_discard")).toBe(false);
  await press("ArrowUp");
  await press("s");
  expect(bridge.calls.find((c) => c.command === "git_stage")?.args?.paths).toEqual(["a.txt"]);
  expect(el.querySelector('.scm-row[data-path="a.txt"]')?.getAttribute("data-check")).toBe("checked");
  expect(el.querySelector(".scm-summary")?.textContent).toBe("1 file stagedNo upstream");
});
