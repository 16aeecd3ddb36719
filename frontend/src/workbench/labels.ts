// What the window shows for its tabs: labels, hints, the window title and inherited directories.
import { lastSegment, lastTwoSegments, parentName } from "./paths";
import { activeLeafCwd, activeTab, currentSpace, isTerminal, type Tab, type TabsState } from "./tabs";

// The tab strip's label: the title, or for a terminal its custom title, else the last segment of
// its directory ("/" for a root), else its title.
export function tabLabel(t: Tab): string {
  if (!isTerminal(t)) return t.title;
  if (t.customTitle) return t.customTitle;
  if (t.cwd) return /^\/+$/.test(t.cwd) ? "/" : lastSegment(t.cwd);
  return t.title;
}

// The dimmed second line: a terminal's last two directory segments, a file's folder name.
export function tabHint(t: Tab): string {
  if (isTerminal(t)) return lastTwoSegments(t.cwd);
  if (t.kind === "editor" || t.kind === "markdown") return parentName(t.path);
  return "";
}

// "{root} — {active}", one of them when the other is empty or both are equal, "Vorn" when both are empty.
export function windowTitle(rootName: string, activeLabel: string): string {
  if (!rootName && !activeLabel) return "Vorn";
  if (!rootName || rootName === activeLabel) return activeLabel;
  if (!activeLabel) return rootName;
  return `${rootName} — ${activeLabel}`;
}

// The active tab's part of the title: the active leaf's directory name for terminals.
export function activeTitleLabel(s: TabsState): string {
  const t = activeTab(s);
  if (!t) return "";
  if (isTerminal(t)) return lastSegment(activeLeafCwd(t)) || t.title;
  return t.title;
}

// Where a new terminal starts: the active terminal tab's directory, else the last one seen active in
// the current space, else the default working directory, else home.
export function inheritedDir(s: TabsState, defaultDir: string | null, home: string | null): string | null {
  const t = activeTab(s);
  if (isTerminal(t) && t.cwd) return t.cwd;
  return s.lastTerminalCwds[currentSpace(s)] ?? defaultDir ?? home ?? null;
}

// The explorer root: as above, with the first terminal tab that has a directory before the default;
// only the current space's tabs count, so a switch never shows another space's folder.
export function explorerRoot(s: TabsState, defaultDir: string | null, home: string | null): string | null {
  const t = activeTab(s);
  if (isTerminal(t) && t.cwd) return t.cwd;
  const space = currentSpace(s);
  const last = s.lastTerminalCwds[space];
  if (last) return last;
  const first = s.tabs.find((x) => x.spaceId === space && isTerminal(x) && x.cwd);
  return (first && isTerminal(first) ? first.cwd : null) ?? defaultDir ?? home ?? null;
}
