// Applying the plan queue from its review list: what could not be written stays, saying why.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { useChatStore } from "../../src/assistant/chat/store";
import { PlanReview } from "../../src/assistant/review/PlanReview";
import { enqueue, usePlan } from "../../src/assistant/review/plan";
import { installMemoryBridge } from "../memory-bridge";
import "../workbench/dom";

test("Apply keeps the items it could not write, with why; a file changed on disk can be overwritten or the item rejected", async () => {
  const disk = new Map([
    ["/w/a.txt", "a0"],
    ["/w/b.txt", "b0"],
    ["/w/c.txt", "c0"],
  ]);
  installMemoryBridge()
    .on("fs_read_file", (c) => {
      const t = disk.get(c.args!.path as string);
      return t === undefined ? Promise.reject("No such file") : { kind: "text", content: t, size: t.length, mtime: 1 };
    })
    .on("fs_write_file", (c) => {
      const path = c.args!.path as string;
      if (path === "/w/c.txt") return Promise.reject("Permission denied (os error 13)");
      disk.set(path, c.args!.content as string);
      return null;
    });
  useChatStore.setState({ planMode: true });
  for (const f of ["a", "b", "c"]) enqueue({ kind: "edit", path: `/w/${f}.txt`, originalContent: `${f}0`, proposedContent: `${f}1`, isNewFile: false });
  disk.set("/w/b.txt", "b-edited-meanwhile");

  const el = document.createElement("div");
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(<PlanReview />));
  const $ = (sel: string) => el.querySelector<HTMLElement>(sel);
  const rows = () => [...el.querySelectorAll<HTMLElement>(".ai-plan-item")].map((r) => [r.querySelector(".ai-plan-name")?.textContent, r.querySelector(".ai-plan-error")?.textContent ?? null]);

  await act(async () => $(".ai-plan-apply")!.click());
  expect(disk.get("/w/a.txt")).toBe("a1");
  expect(disk.get("/w/b.txt")).toBe("b-edited-meanwhile");
  expect(rows()).toEqual([
    ["b.txt", "Not applied: changed on disk since queued"],
    ["c.txt", "Not applied: Permission denied (os error 13)"],
  ]);
  expect($(".ai-plan-pending")?.textContent).toBe("2 pending changes");
  expect(el.querySelectorAll(".ai-plan-overwrite")).toHaveLength(1);

  await act(async () => $(".ai-plan-overwrite")!.click());
  expect(disk.get("/w/b.txt")).toBe("b1");
  expect(rows()).toEqual([["c.txt", "Not applied: Permission denied (os error 13)"]]);
  await act(async () => $(".ai-plan-reject")!.click());
  expect(usePlan.getState().queue).toEqual([]);
  expect($(".ai-plan-review")).toBeNull();
  useChatStore.setState({ planMode: false });
});
