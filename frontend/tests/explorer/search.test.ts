// The explorer's name search on a stepped clock: one call per quiet period, none below two
// characters, late answers dropped, and hovering held back right after an arrow key.
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { createSearch } from "../../src/explorer/search";
import { manualClock, setClock } from "../../src/lib/clock";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import { settle } from "./fake-fs";

let bridge: MemoryBridge;
let time: ReturnType<typeof manualClock>;
const hit = (name: string) => ({ path: `/r/${name}`, rel: name, name, is_dir: false });
const searches = () => bridge.calls.filter((c) => c.command === "fs_search").map((c) => c.args?.query);

beforeEach(() => {
  bridge = installMemoryBridge();
  time = manualClock(1000);
  setClock(time);
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

test("one character sends nothing; two typed quickly send one search after the quiet period", async () => {
  bridge.on("fs_search", (c) => ({ hits: [hit(`${c.args?.query}.ts`)], truncated: false }));
  const s = createSearch();
  s.open();
  s.setQuery("m", "/r");
  time.advance(1000);
  expect(searches()).toEqual([]);
  expect(s.store.getState()).toMatchObject({ hits: [], awaiting: false });
  s.setQuery("ma", "/r");
  time.advance(150);
  s.setQuery("mai ", "/r");
  expect(s.store.getState().awaiting).toBe(true);
  time.advance(299);
  expect(searches()).toEqual([]);
  time.advance(1);
  await settle();
  expect(searches()).toEqual(["mai"]);
  expect(bridge.calls.at(-1)?.args).toMatchObject({ root: "/r", limit: 200, showHidden: false });
  expect(s.store.getState()).toMatchObject({ hits: [hit("mai.ts")], awaiting: false, selected: 0 });
});

test("an answer that arrives after a newer change is dropped", async () => {
  const answers: ((v: unknown) => void)[] = [];
  bridge.on("fs_search", () => new Promise((r) => answers.push(r)));
  const s = createSearch();
  s.setQuery("ab", "/r");
  time.advance(300);
  s.setQuery("abc", "/r");
  answers[0]?.({ hits: [hit("ab")], truncated: false });
  await settle();
  expect(s.store.getState().hits).toEqual([]);
  time.advance(300);
  answers[1]?.({ hits: [hit("abc")], truncated: true });
  await settle();
  expect(s.store.getState()).toMatchObject({ hits: [hit("abc")], truncated: true });
});

test("a failure is logged and shows no results; closing clears everything", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.on("fs_search", () => Promise.reject("not a directory: /r"));
  const s = createSearch();
  s.open();
  s.setQuery("ab", "/r");
  time.advance(300);
  await settle();
  expect(error).toHaveBeenCalledWith("fs_search failed:", "not a directory: /r");
  expect(s.store.getState()).toMatchObject({ hits: [], awaiting: false });
  s.close();
  expect(s.store.getState()).toMatchObject({ open: false, query: "", hits: [], selected: -1 });
});

test("arrows wrap around, and a hover selects only once the arrows have rested", async () => {
  bridge.on("fs_search", () => ({ hits: [hit("a"), hit("b"), hit("c")], truncated: false }));
  const s = createSearch();
  s.setQuery("ab", "/r");
  time.advance(300);
  await settle();
  s.move(-1);
  expect(s.store.getState().selected).toBe(2);
  s.move(1);
  expect(s.store.getState().selected).toBe(0);
  time.advance(249);
  s.hover(1);
  expect(s.store.getState().selected).toBe(0);
  time.advance(1);
  s.hover(1);
  expect(s.store.getState().selected).toBe(1);
});
