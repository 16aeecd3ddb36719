// The palette's command table and its order: by last use for an empty term, else by fuzzy score
// over title, group and keywords; shown under the group headings in a fixed order.
import type { GlyphName } from "../ui/glyphs";
import { bestScore } from "./fuzzy";
import type { Mru } from "./mru";

export const GROUPS = ["General", "Spaces", "Tabs", "Panes", "Git", "Search", "View", "AI"] as const;
export type Group = (typeof GROUPS)[number];

export interface PaletteCommand {
  id: string;
  title: string;
  group: Group;
  keywords: string[];
  icon: GlyphName;
  // The shortcut whose binding the row shows.
  shortcut?: string;
  hint?: string;
  disabled?: string;
}

// What the table is built from: a snapshot of the workbench.
export interface CommandFacts {
  spaces: { id: string; name: string }[];
  currentSpace: string | null;
  explorerRoot: string | null;
  home: string | null;
  tabCount: number;
  active: { kind: string; panes: number } | null;
}

// Commands that change the palette itself instead of running and closing it.
export const IN_PALETTE: Record<string, { text?: string; view?: "themes" }> = {
  "theme.pick": { view: "themes" },
  "search.content": { text: "#" },
  "history.open": { text: ">" },
};

export function paletteCommands(f: CommandFacts): PaletteCommand[] {
  const kind = f.active?.kind;
  const splitRefusal = kind !== "terminal" ? "No terminal tab" : (f.active?.panes ?? 0) >= 4 ? "Pane limit" : undefined;
  const c = (id: string, title: string, group: Group, keywords: string[], icon: GlyphName, more: Partial<PaletteCommand> = {}) => ({
    id,
    title,
    group,
    keywords,
    icon,
    ...more,
  });
  return [
    c("settings.open", "Open settings", "General", ["preferences", "config"], "settings", { shortcut: "settings.open" }),
    c("theme.pick", "Change theme...", "General", ["theme", "appearance", "color", "dark", "light"], "palette"),
    c("shortcuts.open", "Keyboard shortcuts", "General", ["keys", "keybindings", "settings"], "keyboard"),
    c("spaces.overview", "Spaces: Overview", "Spaces", ["spaces", "sessions", "overview", "organize", "manage", "move"], "layers"),
    c("spaces.new", "New Space", "Spaces", ["space", "session", "workspace", "group", "create"], "plus"),
    ...f.spaces.map((s) =>
      c(`spaces.switch.${s.id}`, `Switch to ${s.name}`, "Spaces", ["space", "switch", "session", s.name], "layers", {
        ...(s.id === f.currentSpace ? { disabled: "Current space" } : {}),
      }),
    ),
    c("tab.new", "New terminal", "Tabs", ["shell", "terminal", "new tab"], "terminal", { shortcut: "tab.new" }),
    c("tab.newBlock", "New block terminal", "Tabs", ["blocks", "warp", "command blocks", "terminal"], "blocks"),
    c("tab.newPrivate", "New private terminal", "Tabs", ["privacy", "private", "incognito", "hidden from ai"], "shield", {
      shortcut: "tab.newPrivate",
    }),
    c("tab.newEditor", "New editor tab", "Tabs", ["file", "editor", "create"], "edit", {
      shortcut: "tab.newEditor",
      ...(!f.explorerRoot && !f.home ? { disabled: "No workspace root" } : {}),
    }),
    c("tab.newPreview", "New web preview", "Tabs", ["browser", "web", "localhost", "preview"], "globe", { shortcut: "tab.newPreview" }),
    c("tab.close", "Close tab or pane", "Tabs", ["close", "remove", "pane"], "close", {
      shortcut: "tab.close",
      ...(f.tabCount < 2 && (f.active?.panes ?? 0) < 2 ? { disabled: "Last tab" } : {}),
    }),
    c("pane.splitRight", "Split pane right", "Panes", ["terminal", "pane", "split", "right", "column"], "window", {
      shortcut: "pane.splitRight",
      ...(splitRefusal ? { disabled: splitRefusal } : {}),
    }),
    c("pane.splitDown", "Split pane down", "Panes", ["terminal", "pane", "split", "down", "row"], "window", {
      shortcut: "pane.splitDown",
      ...(splitRefusal ? { disabled: splitRefusal } : {}),
    }),
    c("git.graph", "Open git graph", "Git", ["git", "graph", "history", "log", "commits"], "branch"),
    c("git.source", "Toggle source control", "Git", ["git", "source control", "changes", "staging", "diff"], "source", {
      shortcut: "pane.source",
    }),
    c("search.content", "Find content in files", "Search", ["grep", "ripgrep", "text", "contents", "search in files"], "search", {
      hint: "#",
    }),
    c("history.open", "Search command history", "Search", ["history", "shell", "rerun", "previous commands"], "history", {
      hint: ">",
    }),
    c("search.focus", "Find in current tab", "Search", ["find", "terminal", "editor", "current"], "search", {
      shortcut: "search.focus",
      ...(kind !== "terminal" && kind !== "editor" && kind !== "git-history" ? { disabled: "No searchable view" } : {}),
    }),
    c("explorer.search", "Search files by name", "Search", ["explorer", "workspace", "file", "open"], "files", {
      shortcut: "explorer.search",
      ...(!f.explorerRoot ? { disabled: "No workspace root" } : {}),
    }),
    c("sidebar.toggle", "Toggle file explorer", "View", ["sidebar", "files", "explorer"], "sidebar", { shortcut: "sidebar.toggle" }),
    c("ai.toggle", "Toggle AI agent", "AI", ["assistant", "chat", "agent"], "sparkle", { shortcut: "ai.toggle" }),
    c("ai.askSelection", "Ask AI about selection", "AI", ["selection", "explain", "assistant", "chat"], "sparkle", {
      shortcut: "ai.askSelection",
    }),
  ];
}

const lastUse = (mru: Mru, id: string) => mru[id] ?? 0;

// The commands that match the term, best first.
export function rankCommands<T extends PaletteCommand>(list: readonly T[], term: string, mru: Mru): T[] {
  const rows = list.map((c, index) => ({ c, index, score: term ? bestScore(term, [c.title, c.group, ...c.keywords]) : 0 }));
  return rows
    .filter((r) => r.score !== null)
    .sort((a, b) => (b.score as number) - (a.score as number) || lastUse(mru, b.c.id) - lastUse(mru, a.c.id) || a.index - b.index)
    .map((r) => r.c);
}

// The ranked commands under their headings, headings in the fixed group order.
export function groupCommands<T extends PaletteCommand>(ranked: readonly T[]): { group: Group; items: T[] }[] {
  return GROUPS.map((group) => ({ group, items: ranked.filter((c) => c.group === group) })).filter((g) => g.items.length > 0);
}
