// Path texts as the window shows them (display paths with forward slashes).

// The last non-empty piece between "/" or "\" separators, or the whole text when there is none.
export function lastSegment(path: string | null | undefined): string {
  if (!path) return "";
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? (parts[parts.length - 1] as string) : path;
}

export function segments(path: string): string[] {
  return path.split(/[\\/]/).filter((p) => p !== "");
}

// The folder a path lies in, by name.
export function parentName(path: string): string {
  const parts = segments(path);
  return parts.length >= 2 ? (parts[parts.length - 2] as string) : "";
}

export function lastTwoSegments(path: string | null | undefined): string {
  if (!path) return "";
  return segments(path).slice(-2).join("/");
}

const trimEnd = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);

// True when `path` is `root` or lies below it.
export function isUnder(path: string, root: string): boolean {
  const p = trimEnd(path);
  const r = trimEnd(root);
  if (r === "/") return p.startsWith("/");
  return p === r || p.startsWith(`${r}/`);
}

// The path with the home folder written as "~".
export function tildePath(path: string, home: string | null): string {
  if (!home || !isUnder(path, home)) return path;
  const rest = trimEnd(path).slice(trimEnd(home).length);
  return `~${rest}`;
}

export function joinPath(dir: string, name: string): string {
  if (name.startsWith("/")) return name;
  return `${dir.replace(/\/+$/, "")}/${name}`;
}
