// File URIs of documents, roots and locations.
import { displayPath } from "../frame/platform";

export function pathToUri(path: string): string {
  let p = displayPath(path);
  if (!p.startsWith("/")) p = "/" + p;
  const enc = (seg: string) => encodeURIComponent(seg).replace(/%3A/gi, ":").replace(/%2B/gi, "+");
  return "file://" + p.split("/").map(enc).join("/");
}

// Only a file URI gives a path.
export function uriToPath(uri: string): string | null {
  if (!uri.startsWith("file://")) return null;
  let p: string;
  try {
    p = decodeURIComponent(uri.slice(7));
  } catch {
    return null;
  }
  if (/^\/[A-Za-z]:\//.test(p)) p = p.slice(1);
  return p;
}

export const lastSegment = (path: string) => path.replace(/\/+$/, "").split("/").pop() || path;
