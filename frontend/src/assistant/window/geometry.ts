// Where the floating chat window sits: its default place, clamping into the viewport, dragging and
// the eight resize handles.

export interface Geom {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const MIN_W = 400;
export const MIN_H = 280;
export const GEOM_KEY = "vorn-ui-mini-window-geom";
export const DRAG_SLOP = 4;

export function defaultGeom(vw: number, vh: number): Geom {
  const w = Math.max(MIN_W, Math.min(500, vw - 32));
  const h = Math.max(MIN_H, Math.min(600, vh - 96 - 16));
  return { x: vw - w - 16, y: vh - h - 96, w, h };
}

const within = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export function clampGeom(g: Geom, vw: number, vh: number): Geom {
  const w = within(g.w, MIN_W, Math.max(MIN_W, vw));
  const h = within(g.h, MIN_H, Math.max(MIN_H, vh));
  return { w, h, x: within(g.x, 0, vw - w), y: within(g.y, 0, vh - h) };
}

export function parseGeom(raw: string | null): Geom | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown>;
    const nums = [v.x, v.y, v.w, v.h];
    if (!nums.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
    return { x: v.x as number, y: v.y as number, w: v.w as number, h: v.h as number };
  } catch {
    return null;
  }
}

export function loadGeom(vw: number, vh: number): Geom {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(GEOM_KEY);
  } catch {
    raw = null;
  }
  return clampGeom(parseGeom(raw) ?? defaultGeom(vw, vh), vw, vh);
}

export function saveGeom(g: Geom): void {
  try {
    localStorage.setItem(GEOM_KEY, JSON.stringify(g));
  } catch {
    // storage unavailable: the next start uses the default place
  }
}

// The window moved by the pointer's travel, once the travel passed the slop.
export function dragged(start: Geom, dx: number, dy: number, vw: number, vh: number, moving: boolean): { g: Geom; moving: boolean } {
  const go = moving || Math.hypot(dx, dy) > DRAG_SLOP;
  return { g: go ? clampGeom({ ...start, x: start.x + dx, y: start.y + dy }, vw, vh) : start, moving: go };
}

export type Handle = "n" | "s" | "e" | "w" | "nw" | "ne" | "sw" | "se";
export const HANDLES: Handle[] = ["n", "s", "e", "w", "nw", "ne", "sw", "se"];

// A resize from one handle: never past the viewport, and below the minimum the dragged edge is
// pushed back so the opposite edge stays.
export function resized(start: Geom, handle: Handle, dx: number, dy: number, vw: number, vh: number): Geom {
  let { x, y } = start;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes("w")) x = Math.max(0, Math.min(start.x + dx, right - MIN_W));
  if (handle.includes("e")) right = Math.min(vw, Math.max(right + dx, x + MIN_W));
  if (handle.includes("n")) y = Math.max(0, Math.min(start.y + dy, bottom - MIN_H));
  if (handle.includes("s")) bottom = Math.min(vh, Math.max(bottom + dy, y + MIN_H));
  return { x, y, w: right - x, h: bottom - y };
}
