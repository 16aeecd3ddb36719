// What the Themes tab does with files and cards; each answers the text to show on failure.
import { prefs } from "../prefs/state";
import { setPref } from "../prefs/store";
import { deleteBackgroundImage, readBlob, saveBackgroundImage } from "./background";
import { deleteThemeFile, removeCustomTheme, saveCustomTheme } from "./customStore";
import { DEFAULT_THEME_ID, parseTheme } from "./model";
import { setThemeId, useThemeState } from "./state";

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

// Files in order; the first one that fails stops the rest. Each valid theme becomes the active one.
export async function importThemeFiles(files: readonly File[]): Promise<string | null> {
  for (const f of files) {
    try {
      const r = parseTheme(await readBlob(f, "text"));
      if (!r.ok) return `${f.name}: ${r.error}`;
      await saveCustomTheme(r.theme);
      await setThemeId(r.theme.id);
    } catch (e) {
      return `${f.name}: ${messageOf(e, "failed to read")}`;
    }
  }
  return null;
}

export async function removeTheme(id: string): Promise<void> {
  if (useThemeState.getState().themeId === id) await setThemeId(DEFAULT_THEME_ID);
  await removeCustomTheme(id);
  await deleteThemeFile(id);
}

export async function setBackgroundFile(file: File | undefined): Promise<string | null> {
  if (!file) return null;
  if (!file.type.startsWith("image/")) return `${file.name}: not an image`;
  const previous = prefs().backgroundImageId;
  try {
    const { id } = await saveBackgroundImage(file);
    await setPref("backgroundImageId", id);
    await setPref("backgroundKind", "image");
    if (previous && previous !== id) await deleteBackgroundImage(previous).catch(() => {});
    return null;
  } catch (e) {
    return messageOf(e, "failed to import image");
  }
}

export async function removeBackground(): Promise<void> {
  const previous = prefs().backgroundImageId;
  await setPref("backgroundKind", "none");
  await setPref("backgroundImageId", null);
  if (previous) await deleteBackgroundImage(previous).catch(() => {});
}
