// When each command was last run from the palette, kept in local storage across restarts.
export const MRU_KEY = "vorn-palette-mru";
export const MRU_LIMIT = 120;

export type Mru = Record<string, number>;

export function readMru(storage: Storage | null = localStorageOrNull()): Mru {
  try {
    const v: unknown = JSON.parse(storage?.getItem(MRU_KEY) ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Mru = {};
    for (const [id, t] of Object.entries(v)) if (typeof t === "number" && Number.isFinite(t)) out[id] = t;
    return out;
  } catch {
    return {};
  }
}

// Records a use; past the limit the oldest entries go.
export function recordUse(id: string, now: number, storage: Storage | null = localStorageOrNull()): void {
  const mru = readMru(storage);
  mru[id] = now;
  const ids = Object.keys(mru);
  if (ids.length > MRU_LIMIT) {
    ids.sort((a, b) => (mru[a] as number) - (mru[b] as number));
    for (const old of ids.slice(0, ids.length - MRU_LIMIT)) delete mru[old];
  }
  try {
    storage?.setItem(MRU_KEY, JSON.stringify(mru));
  } catch {
    // storage full or unavailable: the order is only a convenience
  }
}

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
