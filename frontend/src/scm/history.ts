// A history tab's list: pages of commits with their lane rows, the search over what is loaded,
// and the texts of the author and date columns.
import { createStore, type StoreApi } from "zustand";

import { gitCommitFiles, gitLog } from "../frame/calls";
import { assignLanes, type LaneRow, type LaneState } from "./lanes";
import { errorText } from "./state";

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
// Commits asked for ahead of the list in one call, whole pages, so that a scroll finds its page at
// hand and the next call is asked only once these are all shown.
export const AHEAD = 6 * PAGE;
// The most the back end answers to one call: what the look-ahead that goes out with the first page
// asks for.
export const MOST = 200;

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
  // Loaded but not yet shown, oldest last; `aheadEnd` once git had nothing after them.
  private ahead: Commit[] = [];
  private aheadEnd = false;
  private aheadError: string | null = null;
  private fetching: Promise<void> | null = null;

  constructor(readonly repoRoot: string) {}

  // The first page, afresh. The look-ahead goes out with it, from the same start, so that the two
  // git runs overlap rather than one waiting for the other; its repeats of the first page are
  // skipped.
  async load(): Promise<void> {
    const n = ++this.seq;
    this.store.setState({ ...empty() });
    const first = gitLog(this.repoRoot, PAGE, null) as Promise<Commit[]>;
    const wide = gitLog(this.repoRoot, MOST, null) as Promise<Commit[]>;
    wide.catch(() => {});
    try {
      const page = await first;
      if (n !== this.seq) return;
      this.start(page, wide);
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

  private start(page: Commit[], wide?: Promise<Commit[]>): void {
    const { rows, state } = assignLanes(page);
    this.ahead = [];
    this.aheadEnd = page.length < PAGE;
    this.aheadError = null;
    this.fetching = null;
    this.store.setState({ ...empty(), commits: page, rows, lanes: state, loading: false, end: this.aheadEnd });
    void this.lookAhead(wide);
  }

  // The commits after the last loaded one, `limit` of them, or those that `wide` (an answer from
  // the history's start) holds after it; commits already present are skipped. Asked for as soon as
  // fewer than a page are at hand, so that a scroll near the bottom finds its page ready.
  private lookAhead(wide?: Promise<Commit[]>, limit = wide ? MOST : AHEAD): Promise<void> {
    if (this.fetching) return this.fetching;
    if (this.aheadEnd) return Promise.resolve();
    const cur = this.store.getState();
    const last = this.ahead[this.ahead.length - 1] ?? cur.commits[cur.commits.length - 1];
    if (!last) return Promise.resolve();
    const n = this.seq;
    this.aheadError = null;
    let then: number | null = null;
    const p = (wide ?? (gitLog(this.repoRoot, limit, last.sha) as Promise<Commit[]>)).then(
      (page) => {
        if (n !== this.seq) return;
        // Only what follows the last loaded commit counts; a history that moved in between has
        // none of it, and the next call asks after that commit.
        const from = wide ? page.findIndex((c) => c.sha === last.sha) + 1 : 0;
        if (wide && from === 0) {
          then = AHEAD;
          return;
        }
        const have = new Set([...this.store.getState().commits, ...this.ahead].map((c) => c.sha));
        const fresh = page.slice(from).filter((c) => !have.has(c.sha));
        this.ahead.push(...fresh);
        this.aheadEnd = page.length < limit || (!wide && fresh.length === 0);
        // The answer from the start ends inside a page: a call of just what that page lacks, quick
        // to answer, makes it whole, so that it does not wait for a long run.
        const part = this.ahead.length % PAGE;
        if (wide && part && !this.aheadEnd) then = PAGE - part;
      },
      (e) => {
        if (n === this.seq) this.aheadError = errorText(e) || "Failed to load more";
      },
    );
    const run: Promise<void> = p.then(() => {
      if (this.fetching === run) this.fetching = null;
      if (then !== null) void this.lookAhead(undefined, then);
    });
    this.fetching = run;
    return run;
  }

  // The next page: at once from what is loaded ahead, else once its call answers.
  async more(): Promise<void> {
    const s = this.store.getState();
    if (s.loading || s.loadingMore || s.end || s.error || !s.commits.length) return;
    const n = this.seq;
    if (this.ahead.length < PAGE && !this.aheadEnd) {
      this.store.setState({ loadingMore: true, pageError: null });
      // A failed look-ahead is asked again only now, when its page is wanted.
      if (!this.fetching) this.aheadError = null;
      while (this.ahead.length < PAGE && !this.aheadEnd && !this.aheadError) {
        await this.lookAhead();
        if (n !== this.seq) return;
      }
      if (this.aheadError && this.ahead.length === 0) {
        this.store.setState({ loadingMore: false, pageError: this.aheadError });
        return;
      }
    }
    const cur = this.store.getState();
    const page = this.ahead.splice(0, PAGE);
    const { rows, state } = assignLanes(page, cur.lanes);
    const end = this.aheadEnd && this.ahead.length === 0;
    this.store.setState({ commits: [...cur.commits, ...page], rows: [...cur.rows, ...rows], lanes: state, loadingMore: false, pageError: null, end });
    if (this.ahead.length < PAGE) void this.lookAhead();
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
