// Custom themes: the list in the store file shared by both windows, and one editable file per theme.
import { emit, listen } from "../frame/bridge";
import { createDir, deletePath, stat, writeFile } from "../frame/calls";
import { path, Store } from "../frame/shell";
import { validateTheme, type ThemeRecord } from "./model";

export const CUSTOM_THEMES_FILE = "vorn-custom-themes.json";
export const CUSTOM_THEMES_CHANGED = "vorn://custom-themes-changed";

let storePromise: Promise<Store> | null = null;

function themesStore(): Promise<Store> {
  storePromise ??= Store.load(CUSTOM_THEMES_FILE, { defaults: {}, autoSave: 200 }).catch((e) => {
    storePromise = null;
    throw e;
  });
  return storePromise;
}

export function resetCustomStoreForTests(): void {
  storePromise = null;
}

// Entries that are not valid records are skipped rather than shown half-drawn.
export async function listCustomThemes(): Promise<ThemeRecord[]> {
  const value = await (await themesStore()).get<unknown>("themes");
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    const r = validateTheme(v);
    return r.ok ? [r.theme] : [];
  });
}

async function writeList(list: ThemeRecord[]): Promise<void> {
  const store = await themesStore();
  await store.set("themes", list);
  await store.save();
  await emit(CUSTOM_THEMES_CHANGED);
}

export async function saveCustomTheme(theme: ThemeRecord): Promise<void> {
  const list = await listCustomThemes();
  const i = list.findIndex((t) => t.id === theme.id);
  if (i >= 0) list[i] = theme;
  else list.push(theme);
  await writeList(list);
}

export async function removeCustomTheme(id: string): Promise<void> {
  const list = await listCustomThemes();
  const next = list.filter((t) => t.id !== id);
  if (next.length !== list.length) await writeList(next);
}

export function subscribeCustomThemes(cb: () => void): () => void {
  let ended = false;
  let off: (() => void) | null = null;
  listen(CUSTOM_THEMES_CHANGED, () => cb()).then(
    (u) => (ended ? u() : (off = u)),
    (e) => console.error("[vorn] custom themes subscription failed:", e),
  );
  return () => {
    ended = true;
    off?.();
  };
}

// ---- theme files

export const themesDir = () => path.resolveDirectory("appConfig", "themes");
export const themeFilePath = async (id: string) => `${await themesDir()}/${id}.vorn-theme`;

export async function writeThemeFile(theme: ThemeRecord): Promise<string> {
  const dir = await themesDir();
  try {
    await stat(dir);
  } catch {
    await createDir(dir);
  }
  const file = `${dir}/${theme.id}.vorn-theme`;
  await writeFile(file, JSON.stringify(theme, null, 2), "theme");
  return file;
}

export async function deleteThemeFile(id: string): Promise<void> {
  try {
    await deletePath(await themeFilePath(id));
  } catch {
    // already gone
  }
}
