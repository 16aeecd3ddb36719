// Platform facts, read once at load from the OS plug-in's values, and the keyboard labels they imply.
import { shellValues } from "./bridge";

export type PlatformName = "macos" | "linux" | "windows" | "";

export function platformName(): PlatformName {
  const p = shellValues()?.os?.platform ?? "";
  return p === "macos" || p === "linux" || p === "windows" ? p : "";
}

export const platform = platformName();
export const isMac = platform === "macos";
export const isLinux = platform === "linux";
export const isWindows = platform === "windows";
// The pages draw their own frame everywhere but on macOS, once the platform is known.
export const borderlessChrome = platform !== "" && !isMac;

export const modifierLabel = isMac ? "⌘" : "Ctrl";
export const shiftLabel = isMac ? "⇧" : "Shift";
export const primaryModifier: "meta" | "ctrl" = isMac ? "meta" : "ctrl";
export const joinKeys = (...keys: string[]) => keys.join(isMac ? "" : "+");

// A path from the back end or the desktop in the page's form. On Windows "\" separates folders and
// becomes "/"; elsewhere it is a character of a file name and stays.
export const displayPath = (path: string): string => (isWindows ? path.replace(/\\/g, "/") : path);
