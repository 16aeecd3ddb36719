// Pop-up menus: tooltips outside an open menu are held back (the window draws them over the page,
// so they covered the menu) and come back when it closes.
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { ContextMenu, MenuItem } from "../../src/ui/menu";

function Host() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" className="opener" title="More actions" onClick={() => setOpen(true)}>
        <span className="inner">…</span>
      </button>
      <button type="button" className="other" title="Close tab" />
      {open ? (
        <ContextMenu x={10} y={10} onClose={() => setOpen(false)}>
          <MenuItem label="Rename" />
        </ContextMenu>
      ) : null}
    </div>
  );
}

test("while a menu is open, elements the pointer passes show no tooltip; closing brings the titles back", async () => {
  const el = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(el).render(<Host />));
  const opener = el.querySelector(".opener")!;
  const other = el.querySelector(".other")!;
  await act(async () => (opener as HTMLElement).click());
  expect(el.querySelector(".wb-menu")).not.toBeNull();
  const over = (t: Element) => act(async () => void t.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
  await over(el.querySelector(".inner")!);
  await over(other);
  await over(el.querySelector(".wb-menuitem")!);
  expect([opener.getAttribute("title"), other.getAttribute("title")]).toEqual([null, null]);
  await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(el.querySelector(".wb-menu")).toBeNull();
  expect([opener.getAttribute("title"), other.getAttribute("title")]).toEqual(["More actions", "Close tab"]);
});
