// The shared diff view: both sides on the editor's set-up, the original fixed, chunks found.
import { afterEach, describe, expect, it, vi } from "vitest";

import { MergeSurface } from "../../src/editor/merge";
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
