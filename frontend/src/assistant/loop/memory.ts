// The project memory file at the workspace root, read through the back end and kept for a while per
// root (absent answers too), so a busy conversation does not read it every turn.
import { readFile } from "../../frame/calls";
import { clock } from "../../lib/clock";

export const MEMORY_FILE = "VORN.md";
export const MEMORY_LIMIT = 32_768;
const KEEP_MS = 30_000;

const cache = new Map<string, { at: number; text: string | null }>();

export const clearMemoryCacheForTests = () => cache.clear();

export async function projectMemory(root: string | null | undefined): Promise<string | null> {
  if (!root) return null;
  const hit = cache.get(root);
  if (hit && clock.now() - hit.at < KEEP_MS) return hit.text;
  let text: string | null = null;
  try {
    const r = await readFile(`${root.replace(/\/+$/, "")}/${MEMORY_FILE}`);
    if (r.kind === "text") text = r.content.slice(0, MEMORY_LIMIT);
  } catch {
    text = null;
  }
  cache.set(root, { at: clock.now(), text });
  return text;
}
