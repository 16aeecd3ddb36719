// Spaces in the main window as a person makes them: the spaces overview and the space dialog.

const folderField = '.wb-space-dialog [aria-label="Folder"]';

// New space from the overview, with the folder typed over the dialog's start folder (or the start
// folder kept); answers once the dialog has created it.
export async function newSpace(s, folder = null) {
  if (!(await s.execute(`return !!document.querySelector(".wb-spaces-pop");`))) await s.click(".wb-space-button");
  await s.click(".wb-spaces-pop .wb-textbtn");
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0]);`, [folderField]));
  // The dialog stands whole in the middle of the window, not squeezed into the title bar.
  const box = await s.execute(`const r = document.querySelector(".wb-space-dialog").getBoundingClientRect();
    return { left: r.left, right: r.right, width: r.width, middle: (r.left + r.right) / 2, window: innerWidth };`);
  if (box.width < 400 || box.left < 0 || box.right > box.window || Math.abs(box.middle - box.window / 2) > 2)
    throw new Error(`the space dialog is not whole in the window: ${JSON.stringify(box)}`);
  if (folder !== null) {
    await s.execute(`const f = document.querySelector(arguments[0]); f.focus(); f.select(); return true;`, [folderField]);
    await s.type(folderField, folder);
    await s.waitFor(async () => (await s.execute(`return document.querySelector(arguments[0]).value;`, [folderField])) === folder);
  }
  await s.click(".wb-space-dialog .wb-btn-primary");
  await s.waitFor(() => s.execute(`return !document.querySelector(".wb-space-dialog");`));
}
