// Payloads of the operating-system commands the terminal view reads: OSC 7 (working directory),
// OSC 133 (command state) and OSC 52 (clipboard writes), and the key of the shell's own marks.
import { isWindows } from "../frame/platform";

// A key for a session's marks, made before the session opens so that its first prompt already counts:
// 32 lower-case hexadecimal digits.
export function newMarkKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// Any output can hold OSC 7 and OSC 133 sequences; only the shell's integration knows the session's
// key. A mark that carries it ("<key>;" in front of its payload) gives the payload, any other null.
export function ownMark(payload: string, key: string): string | null {
  if (key === "" || payload.length <= key.length || !payload.startsWith(key) || payload[key.length] !== ";") return null;
  return payload.slice(key.length + 1);
}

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
