// The explorer's menu actions that leave the tree: terminals, the file manager, the clipboard.
import { opener } from "../frame/shell";
import { writeClipboard } from "../terminal";
import { openInTerminal as openTerminalIn } from "../workbench/actions";
import { relative } from "./paths";

// A new terminal tab in the folder; the workbench types the cd line through the one quoting
// helper, and types nothing for a path that holds control characters.
export const openInTerminal = (path: string) => openTerminalIn(path);

export function reveal(path: string): void {
  opener.revealItemInDir(path).catch((e) => console.error("revealItemInDir failed:", e));
}

export const copyPath = (path: string) => void writeClipboard(path);
export const copyRelativePath = (root: string, path: string) => void writeClipboard(relative(root, path));
