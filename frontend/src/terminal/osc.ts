// Payloads of the operating-system commands the terminal view reads: OSC 7 (working directory) and
// OSC 52 (clipboard writes).
import { isWindows } from "../frame/platform";

// "file://" host path -> the directory, or null when the payload has another shape.
export function parseOsc7(payload: string, windows = isWindows): string | null {
  const m = /^file:\/\/[^/]*(\/.*)$/.exec(payload);
  if (!m) return null;
  let path = m[1]!;
  try {
    path = decodeURIComponent(path);
  } catch {
    // keep the raw text
  }
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  if (windows) {
    const drive = /^\/([A-Za-z])(?:(\/.*))?$/.exec(path);
    if (drive) path = `${drive[1]!.toUpperCase()}:${drive[2] ?? "/"}`;
  }
  return path;
}

const MAX_B64 = 1398106;
const MAX_BYTES = 1048576;

// "selections;base64" -> the text to put on the clipboard, or null when the sequence is to be
// ignored (no clipboard selection, a read request, oversized or malformed data).
export function parseOsc52(payload: string): string | null {
  const semi = payload.indexOf(";");
  if (semi < 0) return null;
  const selections = payload.slice(0, semi);
  if (selections !== "" && !selections.includes("c")) return null;
  const data = payload.slice(semi + 1);
  if (data === "" || data === "?" || data.length > MAX_B64) return null;
  const compact = data.replace(/\s+/g, "");
  if (compact === "" || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact) || compact.length % 4 === 1) return null;
  let bin: string;
  try {
    bin = atob(compact);
  } catch {
    return null;
  }
  if (bin.length > MAX_BYTES) return null;
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}
