// A search that waits for typing to pause: each change of the term takes a new request number and
// clears the rows; only the answer of the current request is kept.
import { clock } from "../lib/clock";

export interface SearchState<T> {
  // "waiting" covers both the pause and the request in flight.
  status: "idle" | "waiting" | "done" | "failed";
  rows: T[];
}

export class DebouncedSearch<T> {
  private seq = 0;
  private cancel: (() => void) | null = null;
  private term = "";
  private state: SearchState<T> = { status: "idle", rows: [] };
  private listeners = new Set<() => void>();

  constructor(
    private readonly delayMs: number,
    private readonly fetch: (term: string) => Promise<T[]>,
  ) {}

  getState = (): SearchState<T> => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  // A new term: the rows go at once, the request after the pause.
  set(term: string): void {
    this.term = term;
    const n = this.begin();
    this.cancel = clock.after(this.delayMs, () => {
      this.cancel = null;
      this.run(n);
    });
  }

  // The current term again, at once.
  retry(): void {
    this.run(this.begin());
  }

  // Forgets any pending request (the term no longer asks for a search).
  stop(): void {
    this.seq++;
    this.cancel?.();
    this.cancel = null;
    this.emit({ status: "idle", rows: [] });
  }

  private begin(): number {
    this.cancel?.();
    this.cancel = null;
    this.emit({ status: "waiting", rows: [] });
    return ++this.seq;
  }

  private run(n: number): void {
    this.fetch(this.term).then(
      (rows) => n === this.seq && this.emit({ status: "done", rows }),
      () => n === this.seq && this.emit({ status: "failed", rows: [] }),
    );
  }

  private emit(s: SearchState<T>): void {
    this.state = s;
    for (const fn of this.listeners) fn();
  }
}

// History answers keep their first occurrence of each command.
export const dedupe = (list: readonly string[]): string[] => [...new Set(list)];
