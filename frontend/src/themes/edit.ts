// The main window's side of custom themes: creating or editing one opens its file in an editor tab,
// and a saved theme file is taken back into the store.
import { listen } from "../frame/bridge";
import { readFile } from "../frame/calls";
import { currentWindow } from "../frame/shell";
import { openPath } from "../workbench/actions";
import { useWorkbench } from "../workbench/store";
import { listCustomThemes, saveCustomTheme, themeFilePath, writeThemeFile } from "./customStore";
import { parseTheme, type ThemeRecord } from "./model";
import { setThemeId } from "./state";

export const THEME_EDIT = "vorn://theme-edit";
export type ThemeEdit = { action: "create" } | { action: "edit"; id: string };

function randomSuffix(): string {
  const abc = "abcdefghijklmnopqrstuvwxyz0123456789";
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => abc[b % abc.length]).join("");
}

export function newThemeRecord(): ThemeRecord {
  return {
    id: `my-theme-${randomSuffix()}`,
    name: "My Theme",
    description: "Custom theme.",
    variants: {
      dark: {
        colors: {
          background: "#0d0d10",
          foreground: "#e8e8ea",
          card: "#141418",
          cardForeground: "#e8e8ea",
          popover: "#141418",
          popoverForeground: "#e8e8ea",
          primary: "#7dd3fc",
          primaryForeground: "#0d0d10",
          muted: "#1c1c22",
          mutedForeground: "#9a9aa6",
          accent: "#1f2a33",
          accentForeground: "#e8e8ea",
          border: "#26262e",
          input: "#26262e",
          ring: "#7dd3fc",
          sidebar: "#101014",
          sidebarForeground: "#e8e8ea",
          sidebarBorder: "#26262e",
        },
        terminal: { background: "#0d0d10", foreground: "#e8e8ea", cursor: "#7dd3fc", cursorAccent: "#0d0d10", selection: "rgba(125,211,252,0.22)" },
      },
    },
  };
}

const tabShows = (path: string) => useWorkbench.getState().tabs.tabs.some((t) => t.kind === "editor" && t.path === path);

export async function handleThemeEdit(req: ThemeEdit): Promise<void> {
  let theme: ThemeRecord | undefined;
  if (req.action === "create") {
    theme = newThemeRecord();
    await saveCustomTheme(theme);
  } else {
    theme = (await listCustomThemes()).find((t) => t.id === req.id);
    if (!theme) return;
  }
  const file = await themeFilePath(theme.id);
  if (!tabShows(file)) await writeThemeFile(theme);
  await setThemeId(theme.id);
  openPath(file, true);
  await currentWindow.setFocus().catch(() => {});
}

export async function ingestThemeFile(path: string): Promise<void> {
  try {
    const read = await readFile(path);
    if (read.kind !== "text") return;
    const r = parseTheme(read.content);
    if (!r.ok) {
      console.warn("[vorn] theme not applied:", r.error);
      return;
    }
    await saveCustomTheme(r.theme);
  } catch (e) {
    console.warn("[vorn] theme ingest failed:", e);
  }
}

export function listenThemeEdits(): void {
  void listen<ThemeEdit>(THEME_EDIT, (e) => {
    const p = e.payload;
    if (p && (p.action === "create" || (p.action === "edit" && typeof p.id === "string")))
      handleThemeEdit(p).catch((err) => console.error("[vorn] theme edit failed:", err));
  });
  void listen<{ path: string; source: string | null }>("fs:file-written", (e) => {
    const p = e.payload;
    if (p?.source === "editor" && typeof p.path === "string" && p.path.toLowerCase().endsWith(".vorn-theme")) void ingestThemeFile(p.path);
  });
}
