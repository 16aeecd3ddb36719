// The guards every assistant tool runs before it touches the machine: tool paths resolved against
// the terminal's cwd, reads of secrets and system folders refused, writes to system folders
// refused, and commands that would wreck the machine refused. Pure: the canonical forms of a path
// are checked by the file tools, which can ask the back end.
import { folderHolding, isSecretFileName, lastComponent, normalizePath, SECRET_DIRS } from "../../lib/secret-files";

export type Refusal = string | null;

const ABSOLUTE = /^(?:\/|[A-Za-z]:[/\\])/;

// A tool's path made absolute against the cwd; throws the text the model is answered with.
export function resolveToolPath(path: string, cwd: string | null): string {
  if (ABSOLUTE.test(path)) return path;
  if (!cwd) throw new Error(`cannot resolve relative path "${path}": no active terminal cwd. Pass an absolute path.`);
  const sep = cwd.includes("\\") && !cwd.includes("/") ? "\\" : "/";
  return cwd.endsWith(sep) ? cwd + path : cwd + sep + path;
}

// Beside the secret stores, the folders of the system and of repositories' own state.
const PROTECTED_DIRS = [
  ...SECRET_DIRS,
  "/.config/git",
  "/.git",
  "/etc",
  "/private/etc",
  "/proc",
  "/sys",
  "/var/db",
  "/var/root",
  "/private/var/db",
  "/private/var/root",
];

const SYSTEM_WRITE_PREFIXES = [
  "/etc/",
  "/var/db/",
  "/var/root/",
  "/system/",
  "/library/keychains/",
  "/library/launchagents/",
  "/library/launchdaemons/",
  "/private/etc/",
  "/private/var/db/",
  "/usr/bin/",
  "/usr/sbin/",
  "/usr/local/bin/",
  "/bin/",
  "/sbin/",
  "/boot/",
  "/windows/",
  "/program files/",
  "/program files (x86)/",
  "/programdata/",
];

export const normalizeToolPath = normalizePath;

export function checkReadPath(path: string): Refusal {
  if (!path) return "Refused: empty path.";
  if (/[\x00-\x1f]/.test(path)) return "Refused: path contains control bytes.";
  const name = lastComponent(path);
  if (isSecretFileName(name)) return `Refused: "${name}" matches a sensitive-file pattern.`;
  const dir = folderHolding(path, PROTECTED_DIRS);
  if (dir) return `Refused: path is inside a protected directory (${dir.slice(1)}).`;
  return null;
}

export function checkWritePath(path: string): Refusal {
  const read = checkReadPath(path);
  if (read) return read;
  let norm = normalizeToolPath(path);
  if (!norm.startsWith("/")) norm = `/${norm}`;
  const prefix = SYSTEM_WRITE_PREFIXES.find((p) => norm.startsWith(p) || `${norm}/`.startsWith(p));
  return prefix ? `Refused: writes under "${prefix.slice(0, -1)}" are not allowed.` : null;
}

const SHELLS = "(?:sh|bash|zsh|ksh|dash|fish|csh)";
const Q = `["']?`;
const COMMAND_RULES: [RegExp, string][] = [
  [
    new RegExp(`\\brm\\s+(?:-[A-Za-z]*(?:r[A-Za-z]*f|f[A-Za-z]*r)[A-Za-z]*|--recursive\\s+--force|--force\\s+--recursive)\\s+${Q}/${Q}(?=\\s*(?:$|[;&|]))`),
    "Refused: command attempts to recursively delete the filesystem root.",
  ],
  [
    new RegExp(`\\brm\\s+-[A-Za-z]*r[A-Za-z]*f[A-Za-z]*\\s+(["']?)(?:~|\\$HOME|\\$\\{HOME\\})(?:/[^\\s;&|"']*)?\\1(?=\\s|$|[;&|])`),
    "Refused: command attempts to recursively delete the home directory.",
  ],
  [/--no-preserve-root/, "Refused: --no-preserve-root is not allowed."],
  [/\bdd\b[^|]*of=\/dev\/(?:disk|sd|nvme|hd)/i, "Refused: dd to a block device is not allowed."],
  [/\b(?:mkfs(?:\.\w+)?|fdisk|parted)\b|\bdiskutil\s+erase\b/i, "Refused: disk-formatting commands are not allowed."],
  [/:\s*\(\s*\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;?\s*:/, "Refused: fork-bomb pattern detected."],
  [
    new RegExp(`\\b(?:curl|wget)\\b[^|;&]*\\|\\s*${SHELLS}\\b`),
    "Refused: piping a network download directly into a shell is blocked. Download first, inspect, then run.",
  ],
];

export function checkCommand(command: string): Refusal {
  const c = command.trim();
  if (!c) return "Refused: empty command.";
  if (/[\x00-\x1f]/.test(c)) return "Refused: command contains control characters (including CR/LF). Commands must be single-line.";
  if (/[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/.test(c)) return "Refused: command contains Unicode bidirectional override characters.";
  return COMMAND_RULES.find(([re]) => re.test(c))?.[1] ?? null;
}

// The 32-bit text hash of the read cache, over UTF-16 code units.
export function textHash(text: string): number {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h;
}
