// The X server's side of the test display: xdotool, and the keyboard focus given to a window.
import { execFileSync } from "node:child_process";

export const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

// Gives the X keyboard focus to the visible window with this title (the main window, or another
// program's); answers its id.
export async function focusWindow(s, title) {
  const id = await s.waitFor(async () =>
    xdotool("search", "--onlyvisible", "--name", ".")
      .split("\n")
      .filter(Boolean)
      .find((w) => {
        try {
          return xdotool("getwindowname", w) === title;
        } catch {
          return false;
        }
      }),
  );
  xdotool("windowfocus", "--sync", id);
  return id;
}
