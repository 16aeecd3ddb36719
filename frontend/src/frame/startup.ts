// The main window's start-up sequence, and the showing of a window after its first render.
import { clock } from "../lib/clock";
import { getLaunchDir, ptyCloseAll, workspaceCurrentDir } from "./calls";
import { displayPath } from "./platform";
import { currentWindow } from "./shell";

let launchDir: string | null = null;

// The folder the first terminal opens in, decided once per page.
export function pageLaunchDir(): string | null {
  return launchDir;
}

export function applyChrome(borderless: boolean): void {
  if (borderless) document.documentElement.setAttribute("data-chrome", "borderless");
}

// Steps before the workbench renders: reap terminals of an earlier load of this page, and find
// the launch directory (the launch folder, else the default working directory, else none). The
// three calls go out together: each waits its turn behind the page's start-up work, and none
// needs another's answer. Both ends are awaited, so no terminal opens before the reaping is done.
export async function prepareMainWindow(): Promise<string | null> {
  const orNull = (p: Promise<string | null>) => p.catch(() => null);
  const [, launch, current] = await Promise.all([
    ptyCloseAll().catch(() => {}),
    orNull(getLaunchDir()),
    orNull(workspaceCurrentDir()),
  ]);
  const dir = launch ?? current;
  launchDir = dir === null ? null : displayPath(dir);
  return launchDir;
}

// The program loads the page again, marked, after its web process ended. The mark is taken off
// the address at once, so that a reload of the page's own says nothing.
export const RELOADED_NOTICE = "The window stopped responding and was reloaded";

export function takeReloadedMark(): boolean {
  const params = new URLSearchParams(location.search);
  if (!params.has("reloaded")) return false;
  params.delete("reloaded");
  const rest = params.toString();
  history.replaceState(history.state, "", location.pathname + (rest ? `?${rest}` : "") + location.hash);
  return true;
}

// The windows are created hidden; each shows itself 50 ms and again 500 ms after its first render.
// A failure is logged with the window's own text.
export function showAfterFirstRender(failure = "window.show failed:"): void {
  for (const delay of [50, 500]) {
    clock.after(delay, () => {
      currentWindow.show().catch((e) => console.error(failure, e));
    });
  }
}

// Work the first prompt does not need (the later features, the file icons) waits until the start
// has settled. Only the main window holds it, from its first line until its prompt is on the screen;
// elsewhere it has always settled.
let settled: Promise<void> = Promise.resolve();
let release: (() => void) | null = null;

export function holdStart(): void {
  if (!release) settled = new Promise((r) => (release = r));
}

export const startSettled = (): Promise<void> => settled;

export function releaseStart(): void {
  release?.();
}
