// Spaces: named groups of tabs with a root folder and an environment, kept in `vorn-spaces.json`.
import { create } from "zustand";

import { Store } from "../frame/shell";
import { prefs } from "../prefs/state";
import { envFromKey, type WorkspaceEnv } from "./env";

export const SPACES_FILE = "vorn-spaces.json";
export const STATE_PREFIX = "state:";

export interface Space {
  id: string;
  name: string;
  root: string | null;
  env: WorkspaceEnv;
  color?: number;
  createdAt: number;
  updatedAt: number;
}

export const SPACE_COLORS = [
  "oklch(0.62 0.17 254)",
  "oklch(0.60 0.18 296)",
  "oklch(0.65 0.16 162)",
  "oklch(0.74 0.16 78)",
  "oklch(0.64 0.20 18)",
  "oklch(0.68 0.13 212)",
  "oklch(0.68 0.18 44)",
  "oklch(0.66 0.19 350)",
];

export const spaceColor = (s: Pick<Space, "color">) =>
  Number.isInteger(s.color) && (s.color as number) >= 0 && (s.color as number) < SPACE_COLORS.length
    ? (SPACE_COLORS[s.color as number] as string)
    : "var(--primary)";

export const spaceBadge = (name: string) => (name.trim() ? (name.trim()[0] as string).toUpperCase() : "?");

export function newSpaceId(now = Date.now(), random = Math.random()): string {
  return `sp-${now.toString(36)}-${random.toString(36).slice(2, 8)}`;
}

// ---- the file

let filePromise: Promise<Store> | null = null;

export function spacesFile(): Promise<Store> {
  filePromise ??= Store.load(SPACES_FILE, { defaults: {}, autoSave: 500 }).catch((e) => {
    filePromise = null;
    throw e;
  });
  return filePromise;
}

export function resetSpacesFileForTests(): void {
  filePromise = null;
}

function write(key: string, value: unknown): void {
  spacesFile()
    .then((f) => f.set(key, value))
    .catch((e) => console.error(`[vorn] spaces: ${key} not written:`, e));
}
function drop(key: string): void {
  spacesFile()
    .then((f) => f.delete(key))
    .catch((e) => console.error(`[vorn] spaces: ${key} not deleted:`, e));
}

// ---- the store

interface SpacesState {
  spaces: Space[];
  activeId: string | null;
  hydrated: boolean;
  initialActiveIndex: Record<string, number>;
}

export const useSpaces = create<SpacesState>(() => ({ spaces: [], activeId: null, hydrated: false, initialActiveIndex: {} }));

const get = () => useSpaces.getState();
const setSpaces = (spaces: Space[]) => {
  useSpaces.setState({ spaces });
  write("spaces", spaces);
};

export const spacesOps = {
  hydrate(spaces: Space[], activeId: string | null, initialActiveIndex: Record<string, number>): void {
    useSpaces.setState({ spaces, activeId, initialActiveIndex, hydrated: true });
  },

  create(o: { id?: string; name: string; root: string | null; env?: WorkspaceEnv }): Space {
    const now = Date.now();
    const space: Space = {
      id: o.id ?? newSpaceId(now),
      name: o.name,
      root: o.root,
      env: o.env ?? envFromKey(prefs().defaultWorkspaceEnv),
      createdAt: now,
      updatedAt: now,
    };
    setSpaces([...get().spaces, space]);
    return space;
  },

  update(id: string, patch: Partial<Pick<Space, "name" | "root" | "env" | "color">>): void {
    setSpaces(get().spaces.map((s) => (s.id === id ? { ...s, ...patch, updatedAt: Date.now() } : s)));
  },
  rename(id: string, name: string): void {
    spacesOps.update(id, { name });
  },
  setEnv(id: string, env: WorkspaceEnv): void {
    spacesOps.update(id, { env });
  },
  setColor(id: string, color: number): void {
    spacesOps.update(id, { color });
  },

  // The named order, then any space the list did not name; applied only when no space is lost.
  reorder(ids: string[]): void {
    const all = get().spaces;
    const byId = new Map(all.map((s) => [s.id, s]));
    const seen = new Set<string>();
    const out: Space[] = [];
    for (const id of ids) {
      const s = byId.get(id);
      if (s && !seen.has(id)) {
        out.push(s);
        seen.add(id);
      }
    }
    for (const s of all) if (!seen.has(s.id)) out.push(s);
    if (out.length === all.length) setSpaces(out);
  },

  // Answers the new active id.
  remove(id: string): string | null {
    const { spaces, activeId } = get();
    const rest = spaces.filter((s) => s.id !== id);
    const nextActive = activeId === id ? (rest[0]?.id ?? null) : activeId;
    useSpaces.setState({ spaces: rest, activeId: nextActive });
    write("spaces", rest);
    drop(STATE_PREFIX + id);
    if (nextActive !== activeId) write("activeId", nextActive);
    return nextActive;
  },

  setActive(id: string): void {
    if (get().activeId === id) return;
    useSpaces.setState({ activeId: id });
    write("activeId", id);
  },
};

export const activeSpace = (): Space | undefined => {
  const { spaces, activeId } = get();
  return spaces.find((s) => s.id === activeId);
};
