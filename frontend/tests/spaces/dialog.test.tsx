// The space dialog from the spaces overview: a new space gets the folder walked to in the dialog,
// and a space's folder can be changed later; both are stored in the spaces file.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { bootSpaces, startWindow } from "../../src/spaces/actions";
import { setOverview } from "../../src/spaces/overview";
import { useSpaces } from "../../src/spaces/spaces";
import { SpaceSwitcher } from "../../src/spaces/SpaceSwitcher";
import { activeTab } from "../../src/workbench/tabs";
import { wb } from "../../src/workbench/store";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";
import { resetSpacesWindow } from "./reset";
import "../workbench/dom";

const FOLDERS: Record<string, string[]> = { "/w": ["a", "b"], "/w/a": ["src", "docs"], "/w/a/src": [], "/w/b": [] };

let shell: FakeShell;
let root: Root;
let el: HTMLElement;

beforeEach(async () => {
  resetSpacesWindow();
  setOverview(false);
  shell = installFakeShell({
    "vorn-spaces.json": {
      spaces: [{ id: "a", name: "A", root: "/w/a", env: { kind: "local" }, createdAt: 1, updatedAt: 1 }],
      activeId: "a",
      "state:a": { tabs: [{ kind: "terminal", tree: { kind: "leaf", cwd: "/w/a", active: true } }], activeTabIndex: 0 },
    },
  });
  shell.bridge
    .on("plugin:path|resolve_directory", () => "/home/u")
    .on("workspace_current_dir", () => "/w")
    .on("workspace_authorize", (c) => c.args?.path)
    .on("list_subdirs", (c) => {
      const list = FOLDERS[c.args?.path as string];
      if (!list) throw `not a directory: ${c.args?.path}`;
      return list;
    });
  await startWindow();
  await bootSpaces();
  el = document.body.appendChild(document.createElement("div"));
  root = createRoot(el);
  await act(async () => root.render(<SpaceSwitcher />));
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
});

const dialog = () => document.querySelector<HTMLElement>(".wb-space-dialog");
const folders = () => [...(dialog()?.querySelectorAll(".wb-folder-item") ?? [])].map((b) => b.textContent);
async function click(target: Element | null | undefined) {
  if (!target) throw new Error("nothing to click");
  await act(async () => {
    (target as HTMLElement).click();
    await flush();
    await flush();
  });
}
const byText = (scope: ParentNode | null, text: string) => [...(scope?.querySelectorAll("button") ?? [])].find((b) => b.textContent?.trim() === text);
async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await flush();
  });
}
const stored = () => shell.files.get("vorn-spaces.json")?.get("spaces") as { id: string; root: string | null; name: string }[];

test("a new space takes the folder walked to in the dialog, and its first terminal opens there", async () => {
  await click(el.querySelector(".wb-space-button"));
  await click(byText(document.body, "New space"));
  expect(dialog()?.querySelector("h2")?.textContent).toBe("New space");
  // The dialog starts at the active terminal's folder.
  expect((dialog()!.querySelector('input[aria-label="Folder"]') as HTMLInputElement).value).toBe("/w/a");
  expect(folders()).toEqual(["..", "src", "docs"]);
  await click(byText(dialog(), "src"));
  expect((dialog()!.querySelector('input[aria-label="Folder"]') as HTMLInputElement).value).toBe("/w/a/src");
  await type(dialog()!.querySelector('input[aria-label="Name"]') as HTMLInputElement, "Api");
  await click(byText(dialog(), "Create space"));
  expect(dialog()).toBeNull();
  const made = stored().find((s) => s.name === "Api");
  expect(made?.root).toBe("/w/a/src");
  expect(useSpaces.getState().activeId).toBe(made?.id);
  expect(activeTab(wb().tabs)).toMatchObject({ kind: "terminal", spaceId: made?.id, cwd: "/w/a/src" });
});

test("a space's folder is changed from its row; a folder that cannot be listed is refused", async () => {
  await click(el.querySelector(".wb-space-button"));
  await click(document.querySelector('.wb-space-row [aria-label="Space folder"]'));
  expect(dialog()?.querySelector("h2")?.textContent).toBe("Space folder");
  await type(dialog()!.querySelector('input[aria-label="Folder"]') as HTMLInputElement, "/w/nope");
  await click(byText(dialog(), "Use this folder"));
  expect(dialog()?.querySelector(".wb-field-error")?.textContent).toBe("not a directory: /w/nope");
  expect(stored()[0]?.root).toBe("/w/a");
  await type(dialog()!.querySelector('input[aria-label="Folder"]') as HTMLInputElement, "/w/a");
  await click(byText(dialog(), ".."));
  expect(folders()).toEqual(["..", "a", "b"]);
  await click(byText(dialog(), "b"));
  await click(byText(dialog(), "Use this folder"));
  expect(dialog()).toBeNull();
  expect(stored()[0]?.root).toBe("/w/b");
  expect(shell.bridge.calls.some((c) => c.command === "workspace_authorize" && c.args?.path === "/w/b")).toBe(true);
});
