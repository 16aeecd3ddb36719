// The command palette: one field whose first character picks the mode, and the list of rows it
// answers; the theme view switches the colour theme with a live preview.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";

import type { LineHit } from "../frame/calls";
import { clock } from "../lib/clock";
import { usePrefs } from "../prefs/state";
import { setPref } from "../prefs/store";
import { useSpaces } from "../spaces";
import { fileIconUrl, fileIcons } from "../ui/fileIcons";
import { Glyph } from "../ui/glyphs";
import { toast } from "../ui/toasts";
import { commandLabel, useCommands } from "../workbench/commands";
import { focusActiveTab, keysLost } from "../workbench/focus";
import { useWorkbench } from "../workbench/store";
import type { PaletteProps } from "../workbench/views";
import { activeTerminalLeaf, commandFacts, openHit, runPaletteCommand, searchContent, searchHistory, typeIntoTerminal } from "./actions";
import { IN_PALETTE, groupCommands, paletteCommands, rankCommands, type PaletteCommand } from "./commands";
import { HELP_ROWS, PLACEHOLDERS, parseInput, type View } from "./input";
import { readMru, recordUse } from "./mru";
import { DebouncedSearch, type SearchState } from "./search";
import { filterThemes, listThemes, previewTheme } from "./themes";
import "./palette.css";

export const CONTENT_DELAY_MS = 140;
export const HISTORY_DELAY_MS = 80;
export const PREVIEW_DELAY_MS = 140;

// A row of the list: a heading or a message, or an entry that can be chosen.
type Row =
  | { kind: "heading"; key: string; text: string }
  | { kind: "message"; key: string; text: string; tone?: "error" }
  | { kind: "entry"; key: string; body: ReactNode; disabled?: boolean; theme?: string; choose(): void };

const useSearch = <T,>(s: DebouncedSearch<T>): SearchState<T> => useSyncExternalStore(s.subscribe, s.getState);

export function Palette({ mode: opened, root, onClose }: PaletteProps) {
  const [text, setText] = useState(opened === "content" ? "#" : "");
  const [view, setView] = useState<View>("root");
  const [highlight, setHighlight] = useState(0);
  const [mru] = useState(() => readMru());
  const inputRef = useRef<HTMLInputElement>(null);
  const rootRef = useRef(root);
  rootRef.current = root;

  const tabs = useWorkbench((s) => s.tabs);
  const home = useWorkbench((s) => s.home);
  const launchCwd = useWorkbench((s) => s.launchCwd);
  const spaces = useSpaces((s) => s.spaces);
  const activeSpace = useSpaces((s) => s.activeId);
  const overrides = useCommands((s) => s.overrides);
  const themeId = usePrefs((p) => p.themeId);
  const hasTerminal = activeTerminalLeaf(tabs) !== null;

  const [content] = useState(() => new DebouncedSearch<LineHit>(CONTENT_DELAY_MS, (term) => searchContent(term, rootRef.current ?? "")));
  const [history] = useState(() => new DebouncedSearch<string>(HISTORY_DELAY_MS, searchHistory));
  const contentState = useSearch(content);
  const historyState = useSearch(history);

  // Opening again (the content shortcut while the palette shows) starts over in the root view.
  useEffect(() => {
    setText(opened === "content" ? "#" : "");
    setView("root");
    setHighlight(0);
  }, [opened]);

  // Closing hands the keyboard back to where it was, unless what ran took it elsewhere; a button (the
  // title bar's, which opened the palette) hands it to the active tab, or the next Space would open
  // the palette again. Read while rendering: by the time effects run, the field has taken the focus.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    return () => {
      const restore = () => {
        if (before?.isConnected && !(before instanceof HTMLButtonElement)) before.focus();
        else focusActiveTab();
      };
      const now = document.activeElement;
      if (!now || now === document.body) restore();
      // The field may still hold the focus while it goes.
      else if (now.closest(".pl-overlay")) requestAnimationFrame(() => keysLost() && restore());
    };
  }, [before]);

  const { mode, term } = parseInput(text, view);

  // Each change of the term starts its search anew (or ends it when the term asks for none).
  useEffect(() => {
    if (mode === "content" && root && term.length >= 2) content.set(term);
    else content.stop();
  }, [mode, term, root, content]);
  useEffect(() => {
    if (mode === "history" && hasTerminal) history.set(term);
    else history.stop();
  }, [mode, term, hasTerminal, history]);
  useEffect(
    () => () => {
      content.stop();
      history.stop();
    },
    [content, history],
  );

  const commands = useMemo(
    () => paletteCommands(commandFacts(tabs, home, launchCwd, spaces)),
    // The active space decides which switch row is disabled.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tabs, home, launchCwd, spaces, activeSpace],
  );

  const close = () => onClose();
  const later = (fn: () => void) => clock.after(0, fn);
  const setField = (next: string) => {
    setText(next);
    setHighlight(0);
  };
  const toRoot = () => {
    previewTheme(null);
    setView("root");
    setField("");
  };

  const chooseCommand = (c: PaletteCommand) => {
    if (c.disabled) return;
    const inPalette = IN_PALETTE[c.id];
    if (inPalette?.view) {
      setView(inPalette.view);
      setField("");
      return;
    }
    if (inPalette?.text) return setField(inPalette.text);
    recordUse(c.id, clock.now());
    close();
    later(() => runPaletteCommand(c.id));
  };

  const rows: Row[] = [];
  const message = (key: string, t: string, tone?: "error") => rows.push({ kind: "message", key, text: t, ...(tone ? { tone } : {}) });
  const searchMessage = (s: SearchState<unknown>, none: string) => {
    if (s.rows.length > 0) return;
    if (s.status === "waiting") message("searching", "Searching...");
    else if (s.status === "done") message("none", none);
  };

  if (mode === "commands") {
    const groups = groupCommands(rankCommands(commands, term, mru));
    if (groups.length === 0) message("none", "No commands found. Type ? to see search modes.");
    for (const g of groups) {
      rows.push({ kind: "heading", key: `g-${g.group}`, text: g.group });
      for (const c of g.items) {
        const trailing = c.disabled ?? c.hint ?? (c.shortcut ? commandLabel(c.shortcut, overrides) : "");
        rows.push({
          kind: "entry",
          key: c.id,
          disabled: !!c.disabled,
          choose: () => chooseCommand(c),
          body: (
            <>
              <Glyph name={c.icon} />
              <span className="pl-title">{c.title}</span>
              {trailing ? <span className={c.disabled ? "pl-trail pl-reason" : "pl-trail"}>{trailing}</span> : null}
            </>
          ),
        });
      }
    }
  } else if (mode === "help") {
    rows.push({ kind: "heading", key: "h", text: "Search modes" });
    for (const h of HELP_ROWS)
      rows.push({
        kind: "entry",
        key: `help-${h.sigil}`,
        choose: () => setField(h.sigil),
        body: (
          <>
            <kbd className="pl-cap">{h.sigil}</kbd>
            <span className="pl-title">{h.label}</span>
          </>
        ),
      });
  } else if (mode === "content") {
    rows.push({ kind: "heading", key: "h", text: "Contents" });
    if (!root) message("noroot", "No workspace root");
    else if (term.length < 2) message("short", "Type at least 2 characters");
    else if (contentState.status === "failed") {
      message("failed", "Search failed", "error");
      rows.push({ kind: "entry", key: "retry", choose: () => content.retry(), body: <span className="pl-title">Retry</span> });
    } else {
      searchMessage(contentState, "No matches");
      const icons = fileIcons();
      for (const hit of contentState.rows)
        rows.push({
          kind: "entry",
          key: `${hit.path}:${hit.line}`,
          choose: () => {
            close();
            later(() => openHit(hit));
          },
          body: (
            <>
              <img className="pl-icon" src={fileIconUrl(icons, hit.rel.split("/").pop() ?? hit.rel)} alt="" />
              <span className="pl-title pl-code">{hit.text.trim()}</span>
              <span className="pl-trail">{`${hit.rel}:${hit.line}`}</span>
            </>
          ),
        });
    }
  } else if (mode === "history") {
    rows.push({ kind: "heading", key: "h", text: "Command history" });
    if (!hasTerminal) message("noterm", "Open a terminal to run history");
    else {
      searchMessage(historyState, "No history");
      for (const cmd of historyState.rows)
        rows.push({
          kind: "entry",
          key: `cmd-${cmd}`,
          choose: () => {
            close();
            later(() => typeIntoTerminal(cmd));
          },
          body: <span className="pl-title pl-code">{cmd}</span>,
        });
    }
  } else {
    rows.push({ kind: "heading", key: "h", text: "Themes" });
    rows.push({ kind: "entry", key: "back", choose: toRoot, body: <span className="pl-title">Back</span> });
    const themes = filterThemes(listThemes(), term);
    if (themes.length === 0) message("none", "No themes");
    for (const t of themes)
      rows.push({
        kind: "entry",
        key: `theme-${t.id}`,
        theme: t.id,
        choose: () => {
          setPref("themeId", t.id)
            .catch((e) => toast(String(e), "error", "theme"))
            .finally(close);
        },
        body: (
          <>
            <span className="pl-tick">{t.id === themeId ? "✓" : ""}</span>
            <span className="pl-title">{t.name}</span>
          </>
        ),
      });
  }

  const entries = rows.filter((r): r is Extract<Row, { kind: "entry" }> => r.kind === "entry");
  const current = entries.length === 0 ? -1 : Math.min(highlight, entries.length - 1);
  const highlighted = entries[current];

  // The highlighted theme is shown after a short pause; the preview follows the highlight.
  // A highlight on a row without a theme ("Back") ends the preview at once.
  const previewId = view === "themes" ? (highlighted?.theme ?? null) : null;
  const previewing = useRef(false);
  useEffect(() => {
    if (!previewId) {
      if (previewing.current) previewTheme(null);
      previewing.current = false;
      return;
    }
    return clock.after(PREVIEW_DELAY_MS, () => {
      previewing.current = true;
      previewTheme(previewId);
    });
  }, [previewId]);
  // Closing ends any preview.
  useEffect(() => () => previewTheme(null), []);

  // The highlighted row stays in sight.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".pl-on")?.scrollIntoView?.({ block: "nearest" });
  }, [current, text]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (entries.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight((current + step + entries.length) % entries.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (highlighted && !highlighted.disabled) highlighted.choose();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (view === "themes") toRoot();
      else close();
    } else if (e.key === "Backspace" && view === "themes" && text === "") {
      e.preventDefault();
      toRoot();
    }
  };

  let entryIndex = -1;
  return (
    <div className="wb-overlay pl-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="pl-dialog" role="dialog" aria-label="Command palette">
        <input
          ref={inputRef}
          className="pl-input"
          autoFocus
          spellCheck={false}
          value={text}
          placeholder={PLACEHOLDERS[mode]}
          onChange={(e) => setField(e.target.value)}
          onKeyDown={onKeyDown}
          aria-controls="pl-list"
        />
        <div className="pl-list" id="pl-list" role="listbox" ref={listRef} onMouseDown={(e) => e.preventDefault()}>
          {rows.map((r) => {
            if (r.kind === "heading")
              return (
                <div key={r.key} className="pl-heading">
                  {r.text}
                </div>
              );
            if (r.kind === "message")
              return (
                <div key={r.key} className={`pl-message${r.tone === "error" ? " pl-error" : ""}`}>
                  {r.text}
                </div>
              );
            const i = ++entryIndex;
            return (
              <div
                key={r.key}
                role="option"
                aria-selected={i === current}
                aria-disabled={r.disabled || undefined}
                className={`pl-row${i === current ? " pl-on" : ""}${r.disabled ? " pl-disabled" : ""}`}
                onMouseMove={() => i !== current && setHighlight(i)}
                onClick={() => !r.disabled && r.choose()}
              >
                {r.body}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
