// What the terminal view takes from the window around it: the workbench installs its toaster, its
// shortcut labels and the home folder, and the assistant its attach target. Until then the view
// uses small defaults of its own.
import { displayPath } from "../frame/platform";
import { path } from "../frame/shell";
import { clock } from "../lib/clock";

export interface AiSelection {
  source: "terminal";
  text: string;
}

let toastSink: ((text: string) => void) | null = null;
let labelSource: (id: string) => string | null = () => null;
let attachSink: ((sel: AiSelection) => void) | null = null;
let home: string | null = null;
let homeAsked = false;

export function setTerminalHost(o: {
  toast?: (text: string) => void;
  shortcutLabel?: (id: string) => string | null;
  aiAttach?: ((sel: AiSelection) => void) | null;
  home?: string | null;
}): void {
  if (o.toast) toastSink = o.toast;
  if (o.shortcutLabel) labelSource = o.shortcutLabel;
  if (o.aiAttach !== undefined) attachSink = o.aiAttach;
  if (o.home !== undefined) home = o.home === null ? null : displayPath(o.home);
}

export const shortcutLabel = (id: string) => labelSource(id);
export const aiAttachSink = () => attachSink;

export function homeDir(): string | null {
  if (home === null && !homeAsked) {
    homeAsked = true;
    path
      .resolveDirectory("home")
      .then((h) => {
        home ??= displayPath(h);
      })
      .catch(() => {});
  }
  return home;
}

// A short confirmation in the bottom-right corner.
export function notify(text: string): void {
  if (toastSink) {
    toastSink(text);
    return;
  }
  const el = document.createElement("div");
  el.className = "vorn-term-toast";
  el.setAttribute("role", "status");
  el.textContent = text;
  document.body.appendChild(el);
  clock.after(1400, () => el.classList.add("vorn-term-toast-out"));
  clock.after(1800, () => el.remove());
}
