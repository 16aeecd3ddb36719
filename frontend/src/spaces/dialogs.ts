// Deleting a space drops its tabs: ask the way quitting does when that loses work.
import type { ConfirmSpec } from "../ui/dialog";
import { filesText } from "../workbench/dialogs";

export function deleteSpaceDialog(name: string, dirty: number, running: boolean): ConfirmSpec | null {
  const space = `"${name}"`;
  let message: string;
  if (dirty > 0 && running) {
    message = `A process is still running and ${filesText(dirty)} in ${space}. Deleting the space will terminate it and discard the changes.`;
  } else if (dirty > 0) {
    const f = filesText(dirty);
    message = `${f.charAt(0).toUpperCase()}${f.slice(1)} in ${space}. Deleting the space will discard them.`;
  } else if (running) {
    message = `A process is still running in a terminal of ${space}. Deleting the space will terminate it.`;
  } else {
    return null;
  }
  return { title: "Delete Space?", message, confirm: "Delete Anyway", cancel: "Cancel" };
}
