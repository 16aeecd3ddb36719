// A history tab's list: pages of commits with their lane rows, the search over what is loaded,
// and the texts of the author and date columns.
import { createStore, type StoreApi } from "zustand";

import { gitCommitFiles, gitLog } from "../frame/calls";
import { clock } from "../lib/clock";
import { errorText } from "../lib/errors";
import { assignLanes, type LaneRow, type LaneState } from "./lanes";

export interface Commit {
  sha: string;
  shortSha: string;
  author: string;
  authorEmail: string;
  timestampSecs: number;
  parents: string[];
  subject: string;
  filesChanged: number;
  insertions: number;
  deletions: number;
}

export interface CommitFile {
  path: string;
  originalPath: string | null;
  status: string;
  statusLabel: string;
  added: number;
  removed: number;
  isBinary: boolean;
}

export const PAGE = 30;

// A first page asked for before its tab exists (while the folder of the tab is resolved): the next
// first load of that repository takes it instead of asking again, if it was asked a moment ago.
let early: { repoRoot: string; at: number; page: Promise<Commit[]> } | null = null;
const EARLY_FOR = 2000;

export function askFirstPage(repoRoot: string): void {
  const page = gitLog(repoRoot, PAGE, null) as Promise<Commit[]>;
  // A failure is shown by the load that takes it, if any.
  page.catch(() => {});
  early = { repoRoot, at: clock.now(), page };
}

function firstPage(repoRoot: string): Promise<Commit[]> {
  const e = early;
  early = null;
  if (e && e.repoRoot === repoRoot && clock.now() - e.at < EARLY_FOR) return e.page;
  return gitLog(repoRoot, PAGE, null) as Promise<Commit[]>;
}

export interface HistoryState {
  commits: Commit[];
  rows: LaneRow[];
  lanes: LaneState;
  loading: boolean;
  error: string | null;
  loadingMore: boolean;
  pageError: string | null;
  end: boolean;
}

const empty = (): HistoryState => ({ commits: [], rows: [], lanes: [], loading: true, error: null, loadingMore: false, pageError: null, end: false });

export class History {
  readonly store: StoreApi<HistoryState> = createStore<HistoryState>(empty);
  private seq = 0;
  private files = new Map<string, Promise<CommitFile[]>>();

  constructor(readonly repoRoot: string) {}

  // The first page, afresh: one call of a page, so that it answers as soon as git can.
  async load(): Promise<void> {
    const n = ++this.seq;
    this.store.setState({ ...empty() });
    try {
      const page = await firstPage(this.repoRoot);
      if (n !== this.seq) return;
      this.start(page);
    } catch (e) {
      if (n !== this.seq) return;
      this.store.setState({ loading: false, error: errorText(e) || "Unknown error" });
    }
  }

  // Looked at again: a history whose newest commit changed (a commit, a pull, another branch)
  // starts over, graph and all; otherwise what is loaded stays.
  async recheck(): Promise<void> {
    const s = this.store.getState();
    if (s.loading || s.error) return;
    // Only a restart supersedes a page on its way in.
    const n = this.seq;
    try {
      const page = (await gitLog(this.repoRoot, PAGE, null)) as Commit[];
      if (n !== this.seq || page[0]?.sha === this.store.getState().commits[0]?.sha) return;
      this.seq++;
      this.start(page);
    } catch {
      // the list shown stays; the next look tries again
    }
  }

  private start(page: Commit[]): void {
    const { rows, state } = assignLanes(page);
    this.store.setState({ ...empty(), commits: page, rows, lanes: state, loading: false, end: page.length < PAGE });
  }

  // The next page, after the last loaded commit; commits already present are skipped. A failure
  // shows on the page's row and is asked again only by its Retry (`retry`), never by a scroll.
  async more(retry = false): Promise<void> {
    const s = this.store.getState();
    if (s.loading || s.loadingMore || s.end || s.error || !s.commits.length || (s.pageError && !retry)) return;
    const n = this.seq;
    const last = s.commits[s.commits.length - 1] as Commit;
    this.store.setState({ loadingMore: true, pageError: null });
    let page: Commit[];
    try {
      page = (await gitLog(this.repoRoot, PAGE, last.sha)) as Commit[];
    } catch (e) {
      if (n === this.seq) this.store.setState({ loadingMore: false, pageError: errorText(e) || "Failed to load more" });
      return;
    }
    if (n !== this.seq) return;
    const cur = this.store.getState();
    const have = new Set(cur.commits.map((c) => c.sha));
    const fresh = page.filter((c) => !have.has(c.sha));
    const { rows, state } = assignLanes(fresh, cur.lanes);
    this.store.setState({
      commits: [...cur.commits, ...fresh],
      rows: [...cur.rows, ...rows],
      lanes: state,
      loadingMore: false,
      pageError: null,
      end: page.length < PAGE || fresh.length === 0,
    });
  }

  // Each commit's files once; the 16 most recent are kept.
  filesOf(sha: string): Promise<CommitFile[]> {
    const hit = this.files.get(sha);
    if (hit) {
      this.files.delete(sha);
      this.files.set(sha, hit);
      return hit;
    }
    const p = gitCommitFiles(this.repoRoot, sha) as Promise<CommitFile[]>;
    this.files.set(sha, p);
    p.catch(() => this.files.get(sha) === p && this.files.delete(sha));
    while (this.files.size > 16) this.files.delete(this.files.keys().next().value as string);
    return p;
  }
}

// ---- search

export const activeQuery = (q: string) => (q.trim().length >= 2 ? q.trim().toLowerCase() : "");

export function matches(c: Commit, query: string): boolean {
  if (!query) return true;
  return [c.subject, c.author, c.authorEmail, c.shortSha].some((f) => f.toLowerCase().includes(query));
}

// ---- author and date

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const first = (words[0] as string)[0] as string;
  if (words.length === 1) return first.toUpperCase();
  return (first + ((words[words.length - 1] as string)[0] as string)).toUpperCase();
}

const BADGE_COLOURS = ["#7aa2f7", "#bb9af7", "#9ece6a", "#e0af68", "#f7768e", "#73daca", "#ff9e64", "#b4f9f8"];

export function badgeColour(email: string, name: string): string {
  const text = email || name;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return BADGE_COLOURS[Math.abs(h) % 8] as string;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

export function commitDate(secs: number, now: Date): string {
  const d = new Date(secs * 1000);
  const head = `${MONTHS[d.getMonth()]} ${two(d.getDate())}`;
  if (d.getFullYear() === now.getFullYear()) return `${head}  ${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${head} ${d.getFullYear()}`;
}
