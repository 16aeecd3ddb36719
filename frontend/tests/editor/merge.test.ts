// The shared diff view: both sides on the editor's set-up, the original fixed, chunks found.
import { afterEach, describe, expect, it, vi } from "vitest";

import { MergeSurface, UnifiedMergeSurface, createUnifiedMerge, lineFirstDiff } from "../../src/editor/merge";
import "./dom";

vi.setConfig({ testTimeout: 30000 });

describe("MergeSurface", () => {
  let surface: MergeSurface | null = null;
  afterEach(() => surface?.destroy());

  it("aligns the two texts, keeps the original read-only and the right side as asked", () => {
    const parent = document.createElement("div");
    document.body.append(parent);
    const original = "a\nb\nc\n";
    surface = new MergeSurface(parent, { original, modified: "a\nB\nc\nd\n", path: "x.ts", palette: "github-light" });
    expect(parent.classList.contains("ed-merge")).toBe(true);
    expect(surface.view.chunks.length).toBeGreaterThan(0);
    expect(surface.view.a.state.readOnly).toBe(true);
    expect(surface.view.b.state.readOnly).toBe(true);

    const editable = document.createElement("div");
    const s2 = new MergeSurface(editable, { original, modified: original, path: "x.ts", palette: "github-light", editable: true });
    expect(s2.view.b.state.readOnly).toBe(false);
    expect(s2.view.chunks.length).toBe(0);
    s2.view.b.dispatch({ changes: { from: 0, insert: "z" } });
    expect(s2.modifiedText()).toBe("z" + original);
    s2.destroy();
  });
});

describe("the line-first diff", () => {
  const apply = (a: string, b: string, cs: readonly { fromA: number; toA: number; fromB: number; toB: number }[]) => {
    let out = "";
    let at = 0;
    for (const c of cs) {
      out += a.slice(at, c.fromA) + b.slice(c.fromB, c.toB);
      at = c.toA;
    }
    return out + a.slice(at);
  };

  it("describes every change: applied to the original it gives the new text", () => {
    let seed = 7;
    const r = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    const text = () => Array.from({ length: Math.floor(r() * 8) }, () => ["a", "b", "c", "", "ab"][Math.floor(r() * 5)]).join("\n") + (r() < 0.5 ? "\n" : "");
    for (let i = 0; i < 2000; i++) {
      const [a, b] = [text(), text()];
      expect(apply(a, b, lineFirstDiff(a, b)), JSON.stringify([a, b])).toBe(b);
    }
  });

  it("finds each hunk of a long file of near-identical lines", () => {
    const original = Array.from({ length: 5000 }, (_, i) => `export const value${i} = compute(${i}, "item") + offset * ${i % 17};`).join("\n");
    const proposed = original
      .split("\n")
      .map((l, i) => (i % 50 === 25 ? l.replace("compute", "computeFast") : l))
      .join("\n");
    expect(apply(original, proposed, lineFirstDiff(original, proposed))).toBe(proposed);
    expect(unified(original, proposed).lineCounts()).toEqual({ added: 100, removed: 100 });
  });
});

// Every view made here is destroyed after its test: a live view measures on a later frame, which
// could otherwise run once the file's document is gone.
const made: { destroy(): void }[] = [];
afterEach(() => made.splice(0).forEach((s) => s.destroy()));

const unified = (original: string, modified: string) => {
  const parent = document.createElement("div");
  document.body.append(parent);
  const s = new UnifiedMergeSurface(parent, { original, modified, path: "x.ts", palette: "github-light", collapseMargin: 3 });
  made.push(s);
  return s;
};

describe("UnifiedMergeSurface", () => {
  it("holds the new text read-only and counts the lines of each changed range", () => {
    const s = unified("a\nb\nc\n", "a\nB\nc\nd\n");
    expect(s.view.state.readOnly).toBe(true);
    expect(s.view.state.doc.toString()).toBe("a\nB\nc\nd\n");
    expect(s.lineCounts()).toEqual({ added: 2, removed: 1 });
    // A reordering is a change here, though no line is new.
    expect(unified("a\nb\nc\n", "c\na\nb\n").lineCounts()).not.toEqual({ added: 0, removed: 0 });
    expect(unified("", "x\ny\n").lineCounts()).toEqual({ added: 2, removed: 0 });
  });
});

it("removed lines take the language's colours", async () => {
  const parent = document.createElement("div");
  document.body.append(parent);
  const s = await createUnifiedMerge(parent, { original: "const answer = 42;\n", modified: "let answer = 43;\n", path: "x.ts", palette: "github-light", collapseMargin: 3 });
  const deleted = parent.querySelector(".cm-deletedChunk");
  expect(deleted?.textContent).toBe("const answer = 42;");
  expect([...deleted!.querySelectorAll("span")].some((e) => e.textContent === "const" && /ͼ/.test(e.className))).toBe(true);
  expect(s.lineCounts()).toEqual({ added: 1, removed: 1 });
  s.destroy();
});
