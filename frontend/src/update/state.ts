// The update state: when to check, what a check found, and the installation of a signed update.
import { Channel, invoke, shellValues } from "../frame/bridge";
import { clock } from "../lib/clock";

export interface UpdateRecord {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export interface ManualInfo {
  version: string;
  currentVersion: string;
  body: string;
  releaseUrl: string;
}

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: UpdateRecord }
  | { kind: "manual-available"; info: ManualInfo }
  | { kind: "downloading"; downloaded: number; contentLength: number | null }
  | { kind: "ready" }
  | { kind: "uptodate" }
  | { kind: "error"; message: string };

export const LAST_CHECK_KEY = "vorn:updater:last-check";
export const THROTTLE_MS = 30 * 60 * 1000;

// The release source is a build setting: the latest-release document and the page releases live under.
export const RELEASES_API: string =
  import.meta.env.VITE_VORN_RELEASES_API || "https://api.github.com/repos/vorn-studio/vorn-app/releases/latest";
export const RELEASES_PAGE: string = import.meta.env.VITE_VORN_RELEASES_PAGE || "https://github.com/vorn-studio/vorn-app/releases/";

// A version goes into copyable commands: only "1.2.3" or "1.2.3-rc.1" shapes are taken.
const RELEASE_VERSION = /^(0|[1-9]\d{0,8})\.(0|[1-9]\d{0,8})\.(0|[1-9]\d{0,8})(-[0-9A-Za-z]+(\.[0-9A-Za-z]+)*)?$/;
export const isReleaseVersion = (v: string) => RELEASE_VERSION.test(v);

// Only an address under the release page is opened.
export function isReleasePageUrl(url: string, page: string = RELEASES_PAGE): boolean {
  try {
    const u = new URL(url);
    const p = new URL(page);
    const base = p.pathname.endsWith("/") ? p.pathname : p.pathname + "/";
    return u.protocol === "https:" && u.origin === p.origin && !u.username && !u.password && (u.pathname + "/").startsWith(base);
  } catch {
    return false;
  }
}

export function isNewer(a: string, b: string): boolean {
  const parts = (v: string) =>
    v
      .replace(/^v/, "")
      .split("-")[0]!
      .split(".")
      .map((p) => (/^\d+$/.test(p) ? parseInt(p, 10) : 0));
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p > q;
  }
  return false;
}

export interface UpdaterDeps {
  // True where this copy can replace itself with a signed package; otherwise packages are offered.
  installable: () => boolean;
  fetch: typeof fetch;
  appVersion: () => Promise<string>;
}

export const pageDeps: UpdaterDeps = {
  installable: () => shellValues()?.updater?.install === true,
  fetch: (...a) => fetch(...a),
  appVersion: () => invoke<string>("plugin:app|version"),
};

function lastCheck(): number {
  try {
    const n = Number(localStorage.getItem(LAST_CHECK_KEY));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

function recordCheck(): void {
  try {
    localStorage.setItem(LAST_CHECK_KEY, String(clock.now()));
  } catch {
    // the next start checks again
  }
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

type ProgressEvent = { event: "Started"; data?: { contentLength?: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export interface Updater {
  get(): UpdateState;
  subscribe(fn: (s: UpdateState) => void): () => void;
  check(opts?: { manual?: boolean }): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

export function createUpdater(deps: UpdaterDeps = pageDeps): Updater {
  let state: UpdateState = { kind: "idle" };
  const subs = new Set<(s: UpdateState) => void>();
  const set = (s: UpdateState) => {
    state = s;
    subs.forEach((f) => f(s));
  };

  async function checkManual(): Promise<void> {
    const [res, current] = await Promise.all([deps.fetch(RELEASES_API, { headers: { Accept: "application/vnd.github+json" } }), deps.appVersion()]);
    if (res.status < 200 || res.status > 299) throw new Error(`GitHub API ${res.status}`);
    const doc = (await res.json()) as { tag_name?: unknown; body?: unknown; html_url?: unknown };
    const tag = typeof doc.tag_name === "string" ? doc.tag_name : "";
    const version = tag.replace(/^v/, "");
    if (!isReleaseVersion(version)) throw new Error("The latest release's tag is not a version.");
    if (!isNewer(version, current)) {
      recordCheck();
      return set({ kind: "uptodate" });
    }
    const releaseUrl = typeof doc.html_url === "string" ? doc.html_url : "";
    if (!isReleasePageUrl(releaseUrl)) throw new Error("The latest release's address is not on the release page.");
    set({ kind: "manual-available", info: { version, currentVersion: current, body: typeof doc.body === "string" ? doc.body : "", releaseUrl } });
  }

  return {
    get: () => state,
    subscribe(fn) {
      subs.add(fn);
      return () => subs.delete(fn);
    },
    async check({ manual = false } = {}) {
      if (!manual && clock.now() - lastCheck() < THROTTLE_MS) return;
      set({ kind: "checking" });
      try {
        if (!deps.installable()) return await checkManual();
        const update = await invoke<UpdateRecord | null>("plugin:updater|check");
        if (update) return set({ kind: "available", update });
        recordCheck();
        set({ kind: "uptodate" });
      } catch (e) {
        set({ kind: "error", message: messageOf(e) });
      }
    },
    async install() {
      if (state.kind !== "available") return;
      set({ kind: "downloading", downloaded: 0, contentLength: null });
      const onEvent = new Channel<ProgressEvent>((m) => {
        if (m.event === "Started") set({ kind: "downloading", downloaded: 0, contentLength: m.data?.contentLength ?? null });
        else if (m.event === "Progress" && state.kind === "downloading") set({ ...state, downloaded: state.downloaded + m.data.chunkLength });
        else if (m.event === "Finished") set({ kind: "ready" });
      });
      try {
        await invoke("plugin:updater|download_and_install", { onEvent });
        await invoke("plugin:process|restart");
      } catch (e) {
        set({ kind: "error", message: messageOf(e) });
      } finally {
        onEvent.close();
      }
    },
    dismiss: () => set({ kind: "idle" }),
  };
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The About button's label for a state.
export function buttonLabel(s: UpdateState): string {
  switch (s.kind) {
    case "uptodate":
      return "You're up to date";
    case "error":
      return "Check failed — retry";
    case "checking":
      return "Checking…";
    case "downloading":
      return "Downloading…";
    case "ready":
      return "Restart to install";
    case "available":
      return `Install v${s.update.version}`;
    case "manual-available":
      return `Update to v${s.info.version}`;
    default:
      return "Check for updates";
  }
}
