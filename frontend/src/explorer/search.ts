// The explorer's search by file name: a field whose query goes to the back end 300 ms after the
// last change; a newer change supersedes the pending call and any answer still on its way.
import { createStore, type StoreApi } from "zustand/vanilla";

import { searchFiles, type SearchHit } from "../frame/calls";
import { clock } from "../lib/clock";
import { prefs } from "../prefs/state";

export const SEARCH_DELAY = 300;
const LIMIT = 200;
// A hover selects only when no arrow key moved the selection this recently.
const HOVER_QUIET = 250;

export interface SearchState {
  open: boolean;
  query: string;
  hits: SearchHit[];
  truncated: boolean;
  // No answer has come for the current query yet.
  awaiting: boolean;
  selected: number;
}

const closed: SearchState = { open: false, query: "", hits: [], truncated: false, awaiting: false, selected: -1 };

export interface ExplorerSearch {
  store: StoreApi<SearchState>;
  open(): void;
  close(): void;
  setQuery(query: string, root: string | null): void;
  move(step: 1 | -1): void;
  hover(index: number): void;
  dispose(): void;
}

export function createSearch(): ExplorerSearch {
  const store = createStore<SearchState>(() => closed);
  const get = store.getState;
  let seq = 0;
  let stopTimer: (() => void) | null = null;
  let lastArrow = -Infinity;

  const cancel = () => {
    seq++;
    stopTimer?.();
    stopTimer = null;
  };

  return {
    store,
    open: () => store.setState({ open: true }),
    close() {
      cancel();
      store.setState(closed);
    },
    setQuery(query, root) {
      cancel();
      const q = query.trim();
      if (q.length < 2 || root === null) {
        store.setState({ query, hits: [], truncated: false, awaiting: false, selected: -1 });
        return;
      }
      const mine = seq;
      store.setState({ query, awaiting: get().awaiting || get().hits.length === 0 });
      stopTimer = clock.after(SEARCH_DELAY, () => {
        stopTimer = null;
        searchFiles(root, q, LIMIT, prefs().showHidden).then(
          (r) => {
            if (mine !== seq) return;
            store.setState({ hits: r.hits, truncated: r.truncated, awaiting: false, selected: r.hits.length ? 0 : -1 });
          },
          (e) => {
            if (mine !== seq) return;
            console.error("fs_search failed:", e);
            store.setState({ hits: [], truncated: false, awaiting: false, selected: -1 });
          },
        );
      });
    },
    move(step) {
      const { hits, selected } = get();
      if (hits.length === 0) return;
      lastArrow = clock.now();
      store.setState({ selected: selected < 0 ? (step > 0 ? 0 : hits.length - 1) : (selected + step + hits.length) % hits.length });
    },
    hover(index) {
      if (clock.now() - lastArrow < HOVER_QUIET) return;
      store.setState({ selected: index });
    },
    dispose: cancel,
  };
}
