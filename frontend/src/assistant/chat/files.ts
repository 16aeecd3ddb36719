// Files for the composer: the workspace's file list behind "@" (kept a minute per root, one
// request in flight shared), files attached by path, and files picked or dropped.
import { encodeBase64 } from "../../frame/bridge";
import { listFiles, readFile } from "../../frame/calls";
import { readMediaFile } from "../../frame/shell";
import { clock } from "../../lib/clock";
import type { Attachment } from "./compose";

const KEEP_MS = 60_000;
const listed = new Map<string, { at: number; files: string[]; truncated: boolean }>();
const inFlight = new Map<string, Promise<{ files: string[]; truncated: boolean }>>();

export const clearFileListsForTests = () => {
  listed.clear();
  inFlight.clear();
};

export function workspaceFiles(root: string): Promise<{ files: string[]; truncated: boolean }> {
  const hit = listed.get(root);
  if (hit && clock.now() - hit.at < KEEP_MS) return Promise.resolve(hit);
  const running = inFlight.get(root);
  if (running) return running;
  const p = listFiles(root)
    .then((r) => {
      const v = { files: r.files ?? [], truncated: !!r.truncated };
      listed.set(root, { ...v, at: clock.now() });
      return v;
    })
    .finally(() => inFlight.delete(root));
  inFlight.set(root, p);
  return p;
}

export const PICK_LIMIT = 200_000;
export const baseName = (path: string) => path.split("/").pop() ?? path;

const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

// An image given by path (dropped from the desktop).
async function imageAttachment(path: string, mediaType: string): Promise<Attachment> {
  const { bytes } = await readMediaFile(path);
  return { id: `path-${path}`, name: baseName(path), kind: "image", mediaType, url: `data:${mediaType};base64,${encodeBase64(bytes)}`, size: bytes.length };
}

// An attachment of a file given by path: an image as an image, else the text read through the back
// end, or null (with a warning) when the file is not text.
export async function attachmentForPath(path: string, limit?: number): Promise<Attachment | null> {
  const image = IMAGE_TYPES[path.slice(path.lastIndexOf(".") + 1).toLowerCase()];
  if (image) return imageAttachment(path, image);
  const r = await readFile(path);
  if (r.kind !== "text") {
    console.warn("[vorn] not attached, not a text file:", path);
    return null;
  }
  if (limit !== undefined && r.size > limit) {
    console.warn("[vorn] not attached, too large:", path);
    return null;
  }
  return { id: `path-${path}`, name: baseName(path), kind: "text", mediaType: "text/plain", text: r.content, size: r.size };
}

export const PICK_ACCEPT = [
  "image/*",
  ".txt", ".md", ".json", ".yaml", ".yml", ".toml", ".sh", ".zsh", ".bash", ".py", ".js", ".jsx", ".ts", ".tsx", ".rs", ".go", ".java", ".c", ".cpp", ".h", ".hpp",
  ".html", ".css", ".csv", ".log", ".env", ".config", ".conf", ".ini", "Dockerfile", ".dockerfile",
].join(",");

function readAs(file: File, how: "text" | "dataURL"): Promise<string> {
  return new Promise((ok, fail) => {
    const r = new FileReader();
    r.onload = () => ok(String(r.result));
    r.onerror = () => fail(r.error);
    if (how === "text") r.readAsText(file);
    else r.readAsDataURL(file);
  });
}

// Images become data-URL attachments; other files up to 200,000 bytes text ones; larger are left out.
export async function attachmentForFile(file: File): Promise<Attachment | null> {
  const id = `${file.name}-${file.size}-${file.lastModified}`;
  if (file.type.startsWith("image/") || (!file.type && /\.(png|jpe?g|gif|webp|bmp)$/i.test(file.name))) {
    return { id, name: file.name, kind: "image", mediaType: file.type || "image/png", url: await readAs(file, "dataURL"), size: file.size };
  }
  if (file.size > PICK_LIMIT) return null;
  return { id, name: file.name, kind: "text", mediaType: file.type || "text/plain", text: await readAs(file, "text"), size: file.size };
}
