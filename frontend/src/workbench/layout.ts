// Side-bar and zoom values with their bounds.

export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 480;
export const SIDEBAR_DEFAULT = 260;

export const SIDEBAR_KEYS = {
  width: "vorn.sidebar.width",
  view: "vorn.sidebar.view",
  collapsed: "vorn.sidebar.collapsed",
} as const;

export type SidebarView = "explorer" | "source-control";

// A stored width, rounded and clamped; missing or not a number gives the default.
export function sidebarWidth(stored: unknown): number {
  const n = typeof stored === "string" && stored.trim() !== "" ? Number(stored) : typeof stored === "number" ? stored : NaN;
  if (!Number.isFinite(n)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(n)));
}

export const sidebarView = (stored: unknown): SidebarView => (stored === "source-control" ? "source-control" : "explorer");

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

// Rounded to two decimals and clamped.
export function clampZoom(level: unknown): number {
  const n = typeof level === "number" && Number.isFinite(level) ? level : 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(n * 100) / 100));
}

export const zoomIn = (level: number) => clampZoom(level + ZOOM_STEP);
export const zoomOut = (level: number) => clampZoom(level - ZOOM_STEP);

// The badge of changed files on the side-bar switcher.
export const changeBadge = (n: number) => (n <= 0 ? "" : n > 99 ? "99+" : String(n));
