// Spaces in the main window as a person makes them: the spaces overview and the space dialog.

const folderField = '.wb-space-dialog [aria-label="Folder"]';

// New space from the overview, with the folder typed over the dialog's start folder (or the start
// folder kept); answers once the dialog has created it.
export async function newSpace(s, folder = null) {
  if (!(await s.execute(`return !!document.querySelector(".wb-spaces-pop");`))) await s.click(".wb-space-button");
  await s.click(".wb-spaces-pop .wb-textbtn");
  await s.waitFor(() => s.execute(`return !!document.querySelector(arguments[0]);`, [folderField]));
  if (folder !== null) {
    await s.execute(`const f = document.querySelector(arguments[0]); f.focus(); f.select(); return true;`, [folderField]);
    await s.type(folderField, folder);
    await s.waitFor(async () => (await s.execute(`return document.querySelector(arguments[0]).value;`, [folderField])) === folder);
  }
  await s.click(".wb-space-dialog .wb-btn-primary");
  await s.waitFor(() => s.execute(`return !document.querySelector(".wb-space-dialog");`));
}
