// The shared preferences state of one window: hydrated once from the store, then kept current by
// the change events of every window (the payload is applied; the file is not read again).
import { create } from "zustand";

import { DEFAULTS, loadPrefs, subscribePrefs, type PrefKey, type Prefs } from "./store";

export interface PrefsState extends Prefs {
  hydrated: boolean;
}

export const usePrefs = create<PrefsState>(() => ({ ...DEFAULTS, hydrated: false }));

// Read the current value outside React.
export const prefs = (): PrefsState => usePrefs.getState();

// First-paint copies of the background settings, read before any preference is loaded.
function writeBackgroundCopies(s: Pick<Prefs, "backgroundKind" | "backgroundImageId">): void {
  try {
    localStorage.setItem("vorn-ui-bg-kind-shadow", s.backgroundKind);
    if (s.backgroundImageId) localStorage.setItem("vorn-ui-bg-image-shadow", s.backgroundImageId);
    else localStorage.removeItem("vorn-ui-bg-image-shadow");
  } catch {
    // storage unavailable: the page paints without the copies
  }
}

let pending: Promise<void> | null = null;
let unsubscribe: (() => void) | null = null;

// Starts the first load once per window; every caller gets the same pending result. A failed load
// is forgotten so that the next call tries again.
export function initPrefs(): Promise<void> {
  if (pending) return pending;
  pending = loadPrefs().then(
    (loaded) => {
      usePrefs.setState({ ...loaded, hydrated: true });
      writeBackgroundCopies(loaded);
      unsubscribe?.();
      unsubscribe = subscribePrefs((key: PrefKey, value) => {
        usePrefs.setState({ [key]: value } as Partial<PrefsState>);
        if (key === "backgroundKind" || key === "backgroundImageId") writeBackgroundCopies(usePrefs.getState());
      });
    },
    (e) => {
      pending = null;
      throw e;
    },
  );
  return pending;
}

export function resetPrefsStateForTests(): void {
  unsubscribe?.();
  unsubscribe = null;
  pending = null;
  usePrefs.setState({ ...DEFAULTS, hydrated: false });
}
