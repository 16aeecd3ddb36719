// The history tab mounted on the in-memory back end: the rows drawn follow the list's scroll
// position and search, each at its place with its commit's lane.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import type { Commit } from "../../src/scm/history";
import { HistoryTab } from "../../src/scm/HistoryTab";
import { laneX } from "../../src/scm/lanes";
import type { GitHistoryTab } from "../../src/workbench/tabs";
import { useViews } from "../../src/workbench/views";
import { installMemoryBridge } from "../memory-bridge";
import "../workbench/dom";

// A main line with a side branch beside its first commits: c0 merges c1 (main) and s0 (side).
const commit = (sha: string, parents: string[], subject: string): Commit => ({
  sha,
  shortSha: sha,
  author: "Ada Lovelace",
  authorEmail: "ada@example.org",
  timestampSecs: 0,
  parents,
  subject,
  filesChanged: 1,
  insertions: 1,
  deletions: 0,
});
const all = [
  commit("c0", ["c1", "s0"], "merge side"),
  ...Array.from({ length: 119 }, (_, i) => commit(`c${i + 1}`, i < 118 ? [`c${i + 2}`] : [], `change ${i + 1}`)),
];
all.splice(2, 0, commit("s0", ["c3"], "side work"));

let root: Root;
let el: HTMLElement;
let bridge: ReturnType<typeof installMemoryBridge>;
let scrollTop = 0;
// The rows drawn as the first page came in, before any animation frame.
let firstDrawn: ReturnType<typeof drawn> = [];

const list = () => el.querySelector(".scm-hist-list") as HTMLElement;
// Each drawn row: its subject, its place and the x of its node.
const drawn = () =>
  [...el.querySelectorAll<HTMLElement>(".scm-hist-row")].map((r) => [r.querySelector(".scm-hist-subject")?.textContent, r.style.transform, Number(r.querySelector("circle")?.getAttribute("cx"))]);
const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
const scrollTo = async (top: number) => {
  scrollTop = top;
  await act(async () => void list().dispatchEvent(new Event("scroll")));
  await frame();
};

beforeEach(async () => {
  bridge = installMemoryBridge()
    .on("git_log", (c) => {
      const before = c.args?.beforeSha as string | null;
      const from = before === null ? 0 : all.findIndex((x) => x.sha === before) + 1;
      return all.slice(from, from + (c.args?.limit as number));
    })
    .on("git_remote_url", () => null);
  // jsdom lays nothing out: the list is 480 px high, as tall as its rows, and scrolled as told.
  scrollTop = 0;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(480);
  vi.spyOn(HTMLElement.prototype, "scrollTop", "get").mockImplementation(() => scrollTop);
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? "0") || 0;
  });
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  const tab = { id: 1, kind: "git-history", title: "History", repoRoot: "/r" } as unknown as GitHistoryTab;
  // Frames are held until the first page is in: its rows must not wait for one.
  const held = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
  await act(async () => root.render(<HistoryTab tab={tab} visible />));
  await act(async () => {});
  firstDrawn = drawn();
  held.mockRestore();
  await frame();
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  vi.restoreAllMocks();
});

test("draws the first page's rows as it comes in, without waiting for a frame", () => {
  expect(firstDrawn).toHaveLength(15 + 8);
  expect(firstDrawn.slice(0, 3)).toEqual([
    ["merge side", "translateY(0px)", laneX(0)],
    ["change 1", "translateY(32px)", laneX(0)],
    ["side work", "translateY(64px)", laneX(1)],
  ]);
});

test("draws the rows in view with their lanes, and follows a scroll and a search", async () => {
  // The first page: the rows in view and a few below, the side branch on the second lane.
  let rows = drawn();
  expect(rows[0]).toEqual(["merge side", "translateY(0px)", laneX(0)]);
  expect(rows[2]).toEqual(["side work", "translateY(64px)", laneX(1)]);
  expect(rows.map((r) => r[0])).not.toContain("change 29");

  // Scrolled past the first page: the next ones came in, and the rows drawn are those now in view.
  await scrollTo(30 * 32);
  await act(async () => {});
  await scrollTo(60 * 32);
  rows = drawn();
  expect(rows).toContainEqual(["change 59", `translateY(${60 * 32}px)`, laneX(0)]);
  expect(rows.map((r) => r[0])).not.toContain("merge side");

  // A search draws its matches from the top, however far the list was scrolled (the list's own
  // scroll position is the browser's to clamp; here it is put back by hand).
  await act(async () => useViews.getState().searchTargets[1]?.find("change 7", {}));
  await scrollTo(0);
  expect(drawn().map((r) => r[0])).toEqual(["change 7", ...Array.from({ length: 10 }, (_, i) => `change ${70 + i}`)]);
  expect(drawn()[1]?.[1]).toBe("translateY(32px)");
});

test("asks for the remote only once the first page is in, so that its git run is not beside the page's", async () => {
  let answer: (page: Commit[]) => void = () => {};
  bridge.calls.length = 0;
  bridge.on("git_log", () => new Promise((r) => (answer = r)));
  const other = createRoot(document.createElement("div"));
  const tab = { id: 2, kind: "git-history", title: "History", repoRoot: "/q" } as unknown as GitHistoryTab;
  const gitCalls = () => bridge.calls.map((c) => c.command).filter((c) => c.startsWith("git_"));
  await act(async () => other.render(<HistoryTab tab={tab} visible />));
  expect(gitCalls()).toEqual(["git_log"]);
  await act(async () => answer(all.slice(0, 30)));
  expect(gitCalls()).toEqual(["git_log", "git_remote_url"]);
  act(() => other.unmount());
});
