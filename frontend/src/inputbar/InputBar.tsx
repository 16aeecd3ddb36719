// The input bar under a command-block terminal: the status chips and the composer's attachments,
// then the active leaf's line editor or the assistant's composer, with the switch between them.
// A submitted line goes to the leaf's shell through the terminal view.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";

import { AiComposerProvider, ComposerAttachments, ComposerRow, useAiKeys, useAiUsable } from "../assistant";
import { isMac } from "../frame/platform";
import { usePrefs } from "../prefs/state";
import { Glyph } from "../ui/glyphs";
import { useStatusChips } from "../workbench/chips";
import { activeLeafCwd } from "../workbench/tabs";
import type { InputBarProps } from "../workbench/views";
import {
  clearLeafBlockSelection,
  leafBlockMode,
  leafCwd,
  leafInputDraft,
  leafSelection,
  leafShell,
  sendInterrupt,
  setLeafInputState,
  submitCommandLine,
  subscribeBlockMode,
  subscribeSession,
  terminalFontFamily,
} from "../terminal";
import { TOGGLE_EVENT, effectiveMode, otherMode, promptReturned, type InputMode } from "./mode";
import { ShellLine } from "./shellLine";
import "./inputbar.css";

export const PLACEHOLDER = `Run a command  -  ↑ history  ${isMac ? "⌘U" : "Ctrl+U"} switch to AI`;

const toggleMode = () => window.dispatchEvent(new Event(TOGGLE_EVENT));

// +1 each time the leaf's shell comes back to its prompt.
function usePromptReturns(leafId: number): number {
  const [seq, setSeq] = useState(0);
  useEffect(() => {
    let last = leafBlockMode(leafId);
    return subscribeBlockMode(leafId, (mode) => {
      if (promptReturned(last, mode)) setSeq((n) => n + 1);
      last = mode;
    });
  }, [leafId]);
  return seq;
}

export function InputBar({ tab, visible }: InputBarProps) {
  const keysLoaded = useAiKeys((s) => s.loaded);
  const usable = useAiUsable();
  const composer = keysLoaded && usable;
  const [chosen, setChosen] = useState<InputMode>("shell");
  const mode = effectiveMode({ blockTerminal: true, composer, chosen });
  const [mounted, setMounted] = useState(false);
  if (mode === "ai" && !mounted) setMounted(true);
  const shell = useSyncExternalStore(
    (fn) => subscribeSession(tab.activeLeafId, fn),
    () => leafShell(tab.activeLeafId),
  );
  const chips = useStatusChips(activeLeafCwd(tab), usePromptReturns(tab.activeLeafId), shell);
  const [chipRow, setChipRow] = useState<HTMLDivElement | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const line = useRef<ShellLine | null>(null);
  const modeRef = useRef(mode);
  modeRef.current = mode;

  // The input of the mode shown takes the keys.
  const focusInput = useCallback(() => {
    if (modeRef.current === "shell") line.current?.focus();
    else bar.current?.querySelector<HTMLTextAreaElement>(".ai-input")?.focus();
  }, []);

  // The input of the chosen mode takes the keys on the frame after the render that shows it (the
  // composer may only mount in that render).
  const [focusSeq, setFocusSeq] = useState(0);
  const choose = useCallback((m: InputMode) => {
    setChosen(m);
    modeRef.current = m;
    setFocusSeq((n) => n + 1);
  }, []);
  useEffect(() => {
    if (focusSeq === 0) return;
    const id = requestAnimationFrame(focusInput);
    return () => cancelAnimationFrame(id);
  }, [focusSeq, focusInput]);

  useEffect(() => {
    if (!visible || !composer) return;
    const onToggle = () => choose(otherMode(modeRef.current));
    window.addEventListener(TOGGLE_EVENT, onToggle);
    return () => window.removeEventListener(TOGGLE_EVENT, onToggle);
  }, [visible, composer, choose]);

  return (
    <div className="ib-bar" data-input-bar="" data-mode={mode} ref={bar}>
      <div className="ib-chips" ref={setChipRow}>
        <span className="wb-chip">{chips.os}</span>
        {chips.cwd ? (
          <span className="wb-chip ib-chip-cwd">
            <Glyph name="folder" size={12} />
            {chips.cwd}
          </span>
        ) : null}
        {chips.branch ? (
          <span className="wb-chip ib-chip-branch" title={`Branch: ${chips.branch}`}>
            <Glyph name="branch" size={12} />
            {chips.branch}
          </span>
        ) : null}
        {chips.shell ? <span className="wb-chip">{chips.shell}</span> : null}
      </div>
      <div className="ib-main">
        <ShellInput leafId={tab.activeLeafId} shown={mode === "shell"} lineRef={line} focusBar={focusInput} />
        {mounted ? (
          <div className="ib-composer" hidden={mode !== "ai"}>
            <AiComposerProvider active={visible}>
              <ComposerRow onClose={null} />
              {chipRow ? createPortal(<ComposerAttachments />, chipRow) : null}
            </AiComposerProvider>
          </div>
        ) : null}
        {composer ? <ModeSwitch mode={mode} onChoose={choose} /> : null}
      </div>
    </div>
  );
}

function ModeSwitch({ mode, onChoose }: { mode: InputMode; onChoose(m: InputMode): void }) {
  return (
    <div className="ib-switch" role="tablist" data-mode={mode}>
      <span className="ib-switch-thumb" aria-hidden="true" />
      {(["shell", "ai"] as const).map((m) => (
        <button key={m} type="button" role="tab" aria-selected={mode === m} className="ib-switch-btn" onClick={() => onChoose(m)}>
          {m === "shell" ? "Shell" : "AI"}
        </button>
      ))}
    </div>
  );
}

const useBlockMode = (leafId: number) =>
  useSyncExternalStore(
    (fn) => subscribeBlockMode(leafId, fn),
    () => leafBlockMode(leafId),
  );

interface ShellInputProps {
  leafId: number;
  // The bar shows the shell line (else it stays mounted, hidden, with its text).
  shown: boolean;
  lineRef: { current: ShellLine | null };
  // Gives the keys to the input the bar shows.
  focusBar(): void;
}

function ShellInput({ leafId, shown, lineRef, focusBar }: ShellInputProps) {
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
          toggleMode,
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
    lineRef.current = line;
    return () => {
      lineRef.current = null;
      line.destroy();
    };
  }, [line, lineRef]);

  // The draft follows the leaf: stored when leaving it, restored when coming back.
  useEffect(() => {
    line.closeList();
    line.setText(leafInputDraft(leafId));
    // The terminal calls this as its shell returns to the prompt: the bar takes the keys at once.
    // Keys the shell read before the bar had them come back in front of the draft.
    setLeafInputState(leafId, {
      inputFocus: focusBar,
      inputTake: (text) => line.setText(text + line.text),
      inputInsert: (text) => line.insert(text),
    });
    if (leafBlockMode(leafId) === "prompt") requestAnimationFrame(focusBar);
    return () => {
      const draft = line.text;
      setLeafInputState(leafId, { inputDraft: draft, inputActive: draft.length > 0, inputFocus: null, inputTake: null, inputInsert: null });
    };
  }, [leafId, line, focusBar]);

  // Editable from the moment the shell is back at its prompt, before React renders the row again:
  // the terminal has already handed the bar the keys.
  useEffect(() => {
    line.setEditable(leafBlockMode(leafId) === "prompt");
    return subscribeBlockMode(leafId, (m) => line.setEditable(m === "prompt"));
  }, [leafId, line]);

  return (
    // The shell's own keys (Ctrl with a letter) belong to the line, as they do in the terminal.
    <div
      data-terminal-leaf=""
      className={`ib-row${atPrompt ? "" : " ib-row-busy"}`}
      hidden={!shown}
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
