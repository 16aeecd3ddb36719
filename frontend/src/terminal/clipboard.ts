// The clipboard of the terminal view: on Linux the program's native clipboard first, then the
// page's own clipboard. Failures are ignored.
import { invoke } from "../frame/bridge";

const onLinux = typeof navigator !== "undefined" && /Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent);

export async function readClipboard(): Promise<string | null> {
  if (onLinux) {
    try {
      return await invoke<string>("plugin:clipboard-manager|read_text");
    } catch {
      // fall back to the page's clipboard
    }
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}

export async function writeClipboard(text: string): Promise<void> {
  if (onLinux) {
    try {
      await invoke("plugin:clipboard-manager|write_text", { text });
      return;
    } catch {
      // fall back to the page's clipboard
    }
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // ignored
  }
}
