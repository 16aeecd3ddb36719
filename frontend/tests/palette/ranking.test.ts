// The palette's pure parts: fuzzy scores, the order of commands, the field's modes, the memory of
// last use and the theme filter.
import { beforeEach, describe, expect, test } from "vitest";

import { groupCommands, paletteCommands, rankCommands, type CommandFacts } from "../../src/palette/commands";
import { fuzzyScore } from "../../src/palette/fuzzy";
import { parseInput } from "../../src/palette/input";
import { MRU_KEY, readMru, recordUse } from "../../src/palette/mru";
import { filterThemes } from "../../src/palette/themes";

describe("fuzzy score", () => {
  test.each([
    ["", "anything", 0],
    ["abcd", "abc", null],
    ["xz", "abc", null],
    ["ba", "abc", null],
    // word start, run from the first position, case; then a word start after a gap of 3
    ["nt", "New terminal", 28],
    ["nt", "Toggle AI agent", 12],
    ["N", "New", 20],
    ["n", "New", 19],
    // a camel hump after a gap of 2; a capital after a capital is no hump
    ["gb", "gitBranch", 26],
    ["ab", "AB", 28],
    // the gap is capped at 3
    ["ac", "abc", 21],
    ["ac", "abbbbc", 19],
    ["ac", "abbbbbbbbc", 19],
    // each character takes its first place after the previous one
    ["aa", "a-a", 1 + 10 + 8 + 1 + (1 + 10 - 1 + 1)],
  ])("%j in %j scores %j", (term, text, want) => {
    expect(fuzzyScore(term, text)).toBe(want);
  });
});

const facts = (over: Partial<CommandFacts> = {}): CommandFacts => ({
  spaces: [],
  currentSpace: null,
  explorerRoot: "/w",
  home: "/h",
  tabCount: 1,
  active: { kind: "terminal", panes: 1 },
  ...over,
});

describe("command order", () => {
  const all = paletteCommands(facts());
  const ids = (term: string, mru = {}) => rankCommands(all, term, mru).map((c) => c.id);

  test('"nt" ranks New terminal above Toggle AI agent', () => {
    const order = ids("nt");
    expect(order.indexOf("tab.new")).toBeGreaterThanOrEqual(0);
    expect(order.indexOf("tab.new")).toBeLessThan(order.indexOf("ai.toggle"));
    expect(order[0]).toBe("tab.new");
  });

  test("an empty term lists every command, the last used first and the unused in list order", () => {
    const order = ids("", { "ai.toggle": 5, "tab.close": 9 });
    expect(order.slice(0, 3)).toEqual(["tab.close", "ai.toggle", "settings.open"]);
    expect(order).toHaveLength(all.length);
  });

  test("equal scores fall back to last use, then list order; non-matches are dropped", () => {
    // "split" scores the same on both split titles
    expect(ids("split")).toEqual(["pane.splitRight", "pane.splitDown"]);
    expect(ids("split", { "pane.splitDown": 1 })).toEqual(["pane.splitDown", "pane.splitRight"]);
    expect(ids("zzzz")).toEqual([]);
  });

  test("keywords and the group match too", () => {
    expect(ids("ripgrep")).toContain("search.content");
    expect(ids("Panes")).toEqual(expect.arrayContaining(["pane.splitRight", "pane.splitDown"]));
  });

  test("groups come in their fixed order whatever the ranking", () => {
    const groups = groupCommands(rankCommands(all, "", { "ai.toggle": 9 })).map((g) => g.group);
    expect(groups).toEqual(["General", "Spaces", "Tabs", "Panes", "Git", "Search", "View", "AI"]);
  });
});

describe("disabled reasons", () => {
  const reason = (f: Partial<CommandFacts>, id: string) => paletteCommands(facts(f)).find((c) => c.id === id)?.disabled;
  test.each([
    [{ spaces: [{ id: "a", name: "A" }, { id: "b", name: "B" }], currentSpace: "a" }, "spaces.switch.a", "Current space"],
    [{ spaces: [{ id: "a", name: "A" }, { id: "b", name: "B" }], currentSpace: "a" }, "spaces.switch.b", undefined],
    [{ explorerRoot: null, home: null }, "tab.newEditor", "No workspace root"],
    [{ explorerRoot: null }, "tab.newEditor", undefined],
    [{ explorerRoot: null }, "explorer.search", "No workspace root"],
    [{}, "tab.close", "Last tab"],
    [{ active: { kind: "terminal", panes: 2 } }, "tab.close", undefined],
    [{ tabCount: 2 }, "tab.close", undefined],
    [{ active: { kind: "editor", panes: 1 } }, "pane.splitRight", "No terminal tab"],
    [{ active: { kind: "terminal", panes: 4 } }, "pane.splitDown", "Pane limit"],
    [{ active: { kind: "preview", panes: 1 } }, "search.focus", "No searchable view"],
    [{ active: { kind: "git-history", panes: 1 } }, "search.focus", undefined],
  ])("%j: %s is %j", (f, id, want) => {
    expect(reason(f as Partial<CommandFacts>, id)).toBe(want);
  });

  test("one switch command per space, named after it", () => {
    const c = paletteCommands(facts({ spaces: [{ id: "x1", name: "Work" }] })).find((c) => c.id === "spaces.switch.x1");
    expect(c?.title).toBe("Switch to Work");
    expect(c?.keywords).toContain("Work");
  });
});

test.each([
  ["", "root", "commands", ""],
  ["  new  ", "root", "commands", "new"],
  ["#", "root", "content", ""],
  ["# ab ", "root", "content", "ab"],
  [">git", "root", "history", "git"],
  ["?", "root", "help", ""],
  ["x#y", "root", "commands", "x#y"],
  [" #ab", "root", "commands", "#ab"],
  ["#dark", "themes", "themes", "#dark"],
])("the field %j in view %s is mode %s with term %j", (text, view, mode, term) => {
  expect(parseInput(text, view as "root" | "themes")).toEqual({ mode, term });
});

describe("last-use memory", () => {
  beforeEach(() => localStorage.clear());

  test("after 121 different commands, the one used longest ago is forgotten", () => {
    for (let i = 0; i <= 120; i++) recordUse(`c${i}`, 1000 + i);
    const mru = readMru();
    expect(Object.keys(mru)).toHaveLength(120);
    expect(mru.c0).toBeUndefined();
    expect(mru.c1).toBe(1001);
    expect(mru.c120).toBe(1120);
  });

  test.each(["not json", "[1,2]", "null", '"text"'])("an unreadable value %j counts as empty", (raw) => {
    localStorage.setItem(MRU_KEY, raw);
    expect(readMru()).toEqual({});
    recordUse("a", 7);
    expect(readMru()).toEqual({ a: 7 });
  });

  test("entries that are not times are dropped, storage failures ignored", () => {
    localStorage.setItem(MRU_KEY, JSON.stringify({ a: 3, b: "x", c: null }));
    expect(readMru()).toEqual({ a: 3 });
    const broken = { getItem: () => null, setItem: () => { throw new Error("quota"); } } as unknown as Storage;
    expect(() => recordUse("a", 1, broken)).not.toThrow();
  });
});

test("themes match over name and id, best first, ties in list order", () => {
  const list = [
    { id: "solar-light", name: "Solar Light" },
    { id: "night", name: "Midnight" },
    { id: "dusk", name: "Dusk" },
    { id: "d2", name: "Dark Two" },
  ];
  expect(filterThemes(list, "").map((t) => t.id)).toEqual(["solar-light", "night", "dusk", "d2"]);
  expect(filterThemes(list, "d").map((t) => t.id)).toEqual(["dusk", "d2", "night"]);
  expect(filterThemes(list, "night").map((t) => t.id)).toEqual(["night"]);
  expect(filterThemes(list, "zz")).toEqual([]);
});
