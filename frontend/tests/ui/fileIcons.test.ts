// The file-icon table of the main window loads only once the window's start has settled.
import { expect, test } from "vitest";

import { holdStart, releaseStart } from "../../src/frame/startup";
import { fileIconUrl, fileIcons, loadFileIcons } from "../../src/ui/fileIcons";

test("the icon table is not read while the start is held, and is there once it settles", async () => {
  // Its modules already in memory, an unheld load would be done at once.
  await Promise.all([import("@iconify-json/material-icon-theme/icons.json"), import("material-icon-theme/dist/material-icons.json")]);
  holdStart();
  let done = false;
  const loading = loadFileIcons().then(() => (done = true));
  await new Promise((r) => setTimeout(r, 50));
  expect(done).toBe(false);
  expect(fileIcons()).toBeNull();
  releaseStart();
  await loading;
  expect(fileIconUrl(fileIcons(), "main.ts")).toMatch(/^data:image\/svg\+xml/);
});
