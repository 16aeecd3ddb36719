// The input bar under a command-block terminal: the status chips, then the line editor of the
// active leaf. A submitted line goes to the leaf's shell through the terminal view.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { isMac } from "../frame/platform";
import { usePrefs } from "../prefs/state";
import { Glyph } from "../ui/glyphs";
import type { InputBarProps } from "../workbench/views";
import {
  clearLeafBlockSelection,
  leafBlockMode,
  leafCwd,
  leafInputDraft,
  leafSelection,
  sendInterrupt,
  setLeafInputState,
  submitCommandLine,
  subscribeBlockMode,
  terminalFontFamily,
} from "../terminal";
import { ShellLine } from "./shellLine";
import "./inputbar.css";

export const PLACEHOLDER = `Run a command  -  ↑ history  ${isMac ? "⌘U" : "Ctrl+U"} switch to AI`;

export function InputBar({ tab, chips }: InputBarProps) {
  return (
    <div className="ib-bar" data-input-bar="">
      <div className="ib-chips">
        <span className="wb-chip">{chips.os}</span>
        {chips.cwd ? (
          <span className="wb-chip ib-chip-cwd">
            <Glyph name="folder" size={12} />
            {chips.cwd}
          </span>
        ) : null}
        {chips.branch ? (
          <span className="wb-chip" title={`Branch: ${chips.branch}`}>
            <Glyph name="branch" size={12} />
            {chips.branch}
          </span>
        ) : null}
        {chips.shell ? <span className="wb-chip">{chips.shell}</span> : null}
      </div>
      <ShellInput leafId={tab.activeLeafId} />
    </div>
  );
}

const useBlockMode = (leafId: number) =>
  useSyncExternalStore(
    (fn) => subscribeBlockMode(leafId, fn),
    () => leafBlockMode(leafId),
  );

function ShellInput({ leafId }: { leafId: number }) {
  const host = useRef<HTMLDivElement>(null);
  const leafRef = useRef(leafId);
  leafRef.current = leafId;
  const [line] = useState(
    () =>
      new ShellLine(
        {
          submit: (text) => submitCommandLine(leafRef.current, text),
          interrupt: () => sendInterrupt(leafRef.current),
          cwd: () => leafCwd(leafRef.current),
          clearBlockSelection: () => clearLeafBlockSelection(leafRef.current),
          terminalSelection: () => leafSelection(leafRef.current),
          onActive: (active) => setLeafInputState(leafRef.current, { inputActive: active }),
        },
        { placeholder: PLACEHOLDER },
      ),
  );
  const mode = useBlockMode(leafId);
  const atPrompt = mode === "prompt";
  const family = usePrefs((p) => p.terminalFontFamily);
  const size = usePrefs((p) => p.terminalFontSize);

  useEffect(() => {
    host.current?.appendChild(line.view.dom);
    return () => line.destroy();
  }, [line]);

  // The draft follows the leaf: stored when leaving it, restored when coming back.
  useEffect(() => {
    line.closeList();
    line.setText(leafInputDraft(leafId));
    const focus = () => requestAnimationFrame(() => line.focus());
    setLeafInputState(leafId, { inputFocus: focus });
    if (leafBlockMode(leafId) === "prompt") focus();
    return () => {
      const draft = line.text;
      setLeafInputState(leafId, { inputDraft: draft, inputActive: draft.length > 0, inputFocus: null });
    };
  }, [leafId, line]);

  // The terminal view hands the focus back to the bar when its shell returns to the prompt.
  useEffect(() => line.setEditable(atPrompt), [atPrompt, line]);

  return (
    // The shell's own keys (Ctrl with a letter) belong to the line, as they do in the terminal.
    <div
      data-terminal-leaf=""
      className={`ib-row${atPrompt ? "" : " ib-row-busy"}`}
      style={{ fontFamily: terminalFontFamily(family), fontSize: `${size}px` }}
    >
      <HistoryList line={line} />
      <span className="ib-glyph" aria-hidden="true">
        ❯
      </span>
      <div ref={host} className="ib-editor" />
    </div>
  );
}

function HistoryList({ line }: { line: ShellLine }) {
  const open = useStore(line.list, (s) => s.open);
  const items = useStore(line.list, (s) => s.items);
  const selected = useStore(line.list, (s) => s.selected);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".cm-history-item[aria-selected=true]")?.scrollIntoView({ block: "nearest" });
  }, [selected, items]);
  if (!open) return null;
  return (
    <div className="cm-history-popover" role="listbox">
      <div className="cm-history-items" ref={listRef}>
        {items.map((item, i) => (
          <div
            key={i}
            className="cm-history-item"
            role="option"
            aria-selected={i === selected}
            onMouseEnter={() => line.select(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              line.choose(i);
            }}
          >
            <Glyph name="history" size={12} />
            <span className="cm-history-text">{item}</span>
          </div>
        ))}
      </div>
      <div className="cm-history-footer">↑↓ navigate · ↵ run · esc</div>
    </div>
  );
}
