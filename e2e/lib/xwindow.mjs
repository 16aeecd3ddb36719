// The X server's side of the test display: xdotool, and the keyboard focus given to a window.
import { execFileSync, spawn } from "node:child_process";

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

// Another program's drag of files, as from a file manager: a press on its window (at `from`),
// moved in steps onto the screen point `to` and released there. The other program ends once the
// drop is taken, since the page reads the files from it.
export async function dragFromDesktop(files, to, from = { x: 1000, y: 800 }) {
  const source = spawn("/usr/bin/python3", [new URL("./drag-source.py", import.meta.url).pathname, from.x, from.y, ...files], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise((ok) => source.stdout.on("data", (d) => String(d).includes("ready") && ok()));
    const start = { x: from.x + 40, y: from.y + 20 };
    xdotool("mousemove", start.x, start.y, "mousedown", 1);
    for (let i = 1; i <= 10; i++) {
      xdotool("mousemove", Math.round(start.x + ((to.x - start.x) * i) / 10), Math.round(start.y + ((to.y - start.y) * i) / 10));
      await new Promise((r) => setTimeout(r, 40));
    }
    xdotool("mouseup", 1);
  } finally {
    await new Promise((r) => setTimeout(r, 300));
    source.kill();
  }
}
