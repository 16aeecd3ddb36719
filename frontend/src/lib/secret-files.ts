// Files that hold secrets, by name and by the folder they sit in: keys, credential files and stores,
// shell histories and browser profiles. The assistant's tools never read or write them, and inline
// completion never sends their text on its own.

const SECRET_NAMES = [
  /\.env(?:\..*)?/,
  /.*\.pem/,
  /.*\.key/,
  /.*\.p12/,
  /.*\.pfx/,
  /.*\.asc/,
  /.*\.gpg/,
  /.*\.keystore/,
  /.*\.jks/,
  /id_(?:rsa|dsa|ecdsa|ed25519)(?:[._-].*)?/,
  /known_hosts/,
  /authorized_keys/,
  /htpasswd/,
  /\.netrc/,
  /_netrc/,
  /credentials/,
  /\.pgpass/,
  /\.npmrc/,
  /\.pypirc/,
  /secrets?\.(?:json|yaml|yml|toml|env)/,
  /service[-_]?account.*\.json/,
  /\.git-credentials/,
  // Shell and REPL histories: .bash_history, .zsh_history, .python_history, fish's, PowerShell's.
  /\.[\w-]*_history/,
  /fish_history/,
  /consolehost_history\.txt/,
  /\.zhistory/,
  /\.history/,
  /\.lesshst/,
]
  .map((p) => new RegExp(`^(?:${p.source})(?:[.\\s:].*)?$`, "is"))
  // Dotenv files by their extension, as the editor knows them ("prod.env", not "prod.env.ts").
  .concat(/^.+\.env$/is);

// Matched anywhere in the path's normalised form, so a copy of a home folder is covered too.
export const SECRET_DIRS = [
  "/.ssh",
  "/.gnupg",
  "/.aws",
  "/.azure",
  "/.kube",
  "/.docker",
  "/.config/gh",
  "/.config/gcloud",
  "/.config/op",
  "/.terraform.d",
  "/.local/share/keyrings",
  "/library/keychains",
  "/library/cookies",
  "/appdata/roaming/microsoft/credentials",
  "/appdata/local/microsoft/credentials",
  "/appdata/roaming/gcloud",
  // Browser profiles: saved passwords, cookies and sessions.
  "/.mozilla",
  "/.config/google-chrome",
  "/.config/chromium",
  "/.config/bravesoftware",
  "/.config/microsoft-edge",
  "/.config/vivaldi",
  "/.config/opera",
  "/snap/firefox",
  "/snap/chromium",
  "/.var/app/org.mozilla.firefox",
  "/.var/app/com.google.chrome",
  "/.var/app/org.chromium.chromium",
  "/library/application support/google/chrome",
  "/library/application support/firefox",
  "/library/safari",
  "/appdata/local/google/chrome/user data",
  "/appdata/local/microsoft/edge/user data",
  "/appdata/roaming/mozilla/firefox",
];

export const lastComponent = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

export const isSecretFileName = (name: string): boolean => SECRET_NAMES.some((re) => re.test(name));

// The form the folder checks compare: separators, drive, stream names and case ironed out.
export function normalizePath(path: string): string {
  let p = path.replace(/\\/g, "/");
  if (p.startsWith("//?/")) p = p.slice(3);
  // Also after the long-path prefix, so that "\\?\C:\Windows" is the Windows folder too.
  p = p.replace(/^\/?[A-Za-z]:/, (m) => (m.startsWith("/") ? "/" : ""));
  p = p
    .split("/")
    .map((c) => c.replace(/:.*$/s, "").replace(/[.\s]+$/, ""))
    .join("/");
  p = p.replace(/\/{2,}/g, "/").toLowerCase();
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p;
}

// The first of the folders that holds the path, or undefined.
export function folderHolding(path: string, dirs: readonly string[]): string | undefined {
  const norm = `${normalizePath(path)}/`;
  return dirs.find((d) => norm.includes(`${d}/`));
}

// A file whose text is a secret: by its name, or by a credential store or browser profile it is in.
export const isSecretFile = (path: string): boolean => isSecretFileName(lastComponent(path)) || folderHolding(path, SECRET_DIRS) !== undefined;
