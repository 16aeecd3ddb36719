// Links to a commit on its hosting service, from the repository's remote address.
export interface Hosting {
  base: string;
  label: string;
  commit(sha: string): string;
}

const SERVICES: { hosts: string[]; label: string; path: string }[] = [
  { hosts: ["github.com"], label: "View on GitHub", path: "/commit/" },
  { hosts: ["gitlab.com"], label: "View on GitLab", path: "/-/commit/" },
  { hosts: ["bitbucket.org"], label: "View on Bitbucket", path: "/commits/" },
];

// Host and path of a remote: scp form ("user@host:owner/repo.git") or a URL.
function hostAndPath(remote: string): { host: string; path: string } | null {
  const r = remote.trim();
  if (!r.startsWith("http") && !r.startsWith("/")) {
    const scp = /^(?:[^@/:]+@)?([^@/:]+):(.+)$/.exec(r);
    if (scp && !r.includes("://")) return { host: scp[1] as string, path: scp[2] as string };
  }
  try {
    const u = new URL(r);
    return u.hostname ? { host: u.hostname, path: decodeURIComponent(u.pathname) } : null;
  } catch {
    return null;
  }
}

export function hostingOf(remote: string | null | undefined): Hosting | null {
  if (!remote) return null;
  const hp = hostAndPath(remote);
  if (!hp) return null;
  const host = hp.host.toLowerCase().replace(/^www\./, "");
  const service = SERVICES.find((s) => s.hosts.includes(host));
  if (!service) return null;
  const parts = hp.path.replace(/^\/+/, "").replace(/\/+$/, "").replace(/\.git$/, "").split("/");
  if (parts.length !== 2 || !parts[0] || !parts[1]) return null;
  const base = `https://${host}/${parts[0]}/${parts[1]}`;
  return { base, label: service.label, commit: (sha) => `${base}${service.path}${sha}` };
}
