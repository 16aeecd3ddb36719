// Where a dragged entry, or files dragged in from the desktop, would land.
import { parent, within } from "./paths";

export const DRAG_THRESHOLD = 5;
export const HOVER_EXPAND = 700;
export const LABEL_OFFSET = { x: 12, y: 8 };

export interface Hovered {
  path: string;
  isDir: boolean;
}

// The hovered folder, else the hovered entry's folder, else the root; none for a folder dragged
// onto itself, below itself or onto the folder it already lies in.
export function dropTarget(hovered: Hovered | null, root: string, source: string | null): string | null {
  const target = hovered ? (hovered.isDir ? hovered.path : parent(hovered.path)) : root;
  if (source !== null && (within(target, source) || parent(source) === target)) return null;
  return target;
}

// The shell reports drop positions in device pixels on some systems; a position beyond the
// window is taken as such.
export function pagePoint(p: { x: number; y: number }, view: { width: number; height: number; ratio: number }): { x: number; y: number } {
  if ((p.x > view.width || p.y > view.height) && view.ratio > 0) return { x: p.x / view.ratio, y: p.y / view.ratio };
  return p;
}
