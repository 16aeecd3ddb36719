// The texts of the confirmation dialogs for closing tabs and quitting.
import type { ConfirmSpec } from "../ui/dialog";

const quoted = (title: string | null | undefined) => (title ? `"${title}"` : null);

export function unsavedDialog(title: string | null | undefined): ConfirmSpec {
  const who = quoted(title);
  return {
    title: "Unsaved Changes",
    message: who ? `${who} has unsaved changes. Close anyway?` : "This file has unsaved changes. Close anyway?",
    confirm: "Close Anyway",
    cancel: "Cancel",
  };
}

export const closeTerminalDialog: ConfirmSpec = {
  title: "Close Terminal?",
  message: "A process is running. Closing this tab will terminate it.",
  confirm: "Close Anyway",
  cancel: "Cancel",
};

// Editors of deleted files: one title, or a count of several.
export function deletedFilesDialog(titles: (string | null | undefined)[]): ConfirmSpec {
  let message: string;
  if (titles.length === 1) {
    const who = quoted(titles[0]);
    message = who
      ? `${who} has unsaved changes. The file has been deleted. Close anyway?`
      : "This file has unsaved changes. The file has been deleted. Close anyway?";
  } else {
    message = `${titles.length} files have unsaved changes. They have been deleted. Close all anyway?`;
  }
  return { title: "Unsaved Changes", message, confirm: "Close Anyway", cancel: "Cancel" };
}

export const filesText = (n: number) => (n === 1 ? "1 file has unsaved changes" : `${n} files have unsaved changes`);

// The quit dialog for n dirty editors and whether a process runs; null when nothing needs asking.
export function quitDialog(dirty: number, running: boolean): ConfirmSpec | null {
  let message: string;
  if (dirty > 0 && running) {
    message = `A process is still running and ${filesText(dirty)}. Quitting will terminate it and discard the changes.`;
  } else if (dirty > 0) {
    const f = filesText(dirty);
    message = `${f.charAt(0).toUpperCase()}${f.slice(1)}. Quitting will discard them.`;
  } else if (running) {
    message = "A process is still running in a terminal. Quitting will terminate it.";
  } else {
    return null;
  }
  return { title: "Quit Vorn?", message, confirm: "Quit Anyway", cancel: "Cancel" };
}
