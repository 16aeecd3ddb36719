// The composer's text box with its two pop-ups: "@" for workspace files, "#" and "/" for snippets
// and commands.
import { useEffect, useLayoutEffect, useState } from "react";

import { consumeKey } from "../../ui/menu";
import { liveContext } from "../loop/context";
import {
  hashQuery,
  joinRoot,
  matchCommands,
  matchFiles,
  matchSnippets,
  mentionQuery,
  pickCommandText,
  pickSnippetText,
  splice,
  type SlashCommand,
} from "./compose";
import { useComposer, useDebounced } from "./Composer";
import { workspaceFiles } from "./files";
import { useSnippets, type Snippet } from "./snippets";

export const PLACEHOLDER = "Ask Vorn anything   -   # for snippets and commands, @ for files";
const MAX_HEIGHT = 160;

type FileState = { root: string | null; files: string[]; truncated: boolean; loading: boolean; error: string | null };

type Item = { kind: "file"; rel: string } | { kind: "command"; command: SlashCommand } | { kind: "snippet"; snippet: Snippet };

export function ComposerInput() {
  const c = useComposer();
  const snippets = useSnippets((s) => s.snippets);
  const [caret, setCaret] = useState(0);
  const [closed, setClosed] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [fileState, setFileState] = useState<FileState>({ root: null, files: [], truncated: false, loading: false, error: null });

  const mention = mentionQuery(c.value, caret);
  const hash = mention ? null : hashQuery(c.value, caret);
  const popupKey = mention ? `@${mention.start}` : hash ? `${hash.prefix}${hash.start}` : null;
  const open = popupKey !== null && popupKey !== closed;
  const query = useDebounced(mention?.query ?? "", 50);

  // The file list of the workspace root, once a "@" pop-up opens.
  useEffect(() => {
    if (!open || !mention) return;
    const root = liveContext().getWorkspaceRoot();
    if (!root) {
      setFileState({ root: null, files: [], truncated: false, loading: false, error: null });
      return;
    }
    let live = true;
    setFileState((s) => ({ ...s, root, loading: s.root !== root || s.files.length === 0 }));
    workspaceFiles(root).then(
      (r) => live && setFileState({ root, files: r.files, truncated: r.truncated, loading: false, error: null }),
      (e) => live && setFileState({ root, files: [], truncated: false, loading: false, error: String(e) }),
    );
    return () => {
      live = false;
    };
  }, [open, mention !== null]);

  const items: Item[] = !open
    ? []
    : mention
      ? matchFiles(fileState.files, query).map((rel) => ({ kind: "file" as const, rel }))
      : hash
        ? [
            ...matchCommands(hash.query).map((command) => ({ kind: "command" as const, command })),
            ...(hash.prefix === "#" ? matchSnippets(hash.query, snippets).map((snippet) => ({ kind: "snippet" as const, snippet })) : []),
          ]
        : [];

  useEffect(() => setHighlight(0), [popupKey, items.length]);

  // The box grows with its content up to its limit. Hidden, it has no size to read, so it is
  // measured again when it comes on screen; its borders count, as the box sizes by its border.
  useLayoutEffect(() => {
    const el = c.inputRef.current;
    if (!el || !c.active || el.getClientRects().length === 0) return;
    el.style.height = "auto";
    const borders = el.offsetHeight - el.clientHeight;
    el.style.height = `${Math.min(MAX_HEIGHT, el.scrollHeight + borders)}px`;
  }, [c.value, c.inputRef, c.active]);

  const setText = (text: string, at: number) => {
    c.setValue(text);
    setCaret(at);
    requestAnimationFrame(() => {
      const el = c.inputRef.current;
      if (el) el.setSelectionRange(at, at);
    });
  };

  const pick = (item: Item) => {
    if (item.kind === "file" && mention && fileState.root) {
      const r = splice(c.value, mention.start, caret, "");
      setText(r.text, r.caret);
      void c.attachFileByPath(joinRoot(fileState.root, item.rel));
    } else if (item.kind === "snippet" && hash) {
      const r = pickSnippetText(c.value, hash, caret, item.snippet.handle);
      setText(r.text, r.caret);
      c.addSnippet(item.snippet);
    } else if (item.kind === "command" && hash) {
      const r = pickCommandText(c.value, hash, caret);
      setText(r.text, r.caret);
      c.addCommand(item.command);
    }
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = Math.max(1, items.length);
        setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
        return;
      }
      if ((e.key === "Tab" || e.key === "Enter") && items.length > 0) {
        e.preventDefault();
        pick(items[Math.min(highlight, items.length - 1)]!);
        return;
      }
      if (e.key === "Escape") {
        consumeKey(e.nativeEvent);
        if (mention) {
          const r = splice(c.value, mention.start, caret, "");
          setText(r.text, r.caret);
        } else setClosed(popupKey);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      c.submit();
    }
  };

  return (
    <div className="ai-composer">
      {open ? (
        <div className="ai-popup" role="listbox">
          {mention ? <FilePopupHead state={fileState} empty={items.length === 0} /> : <div className="ai-popup-head">Pre-built snippets</div>}
          {items.map((it, i) => {
            const key = it.kind === "file" ? it.rel : it.kind === "command" ? `c:${it.command.name}` : `s:${it.snippet.id}`;
            const firstSnippet = it.kind === "snippet" && items.findIndex((x) => x.kind === "snippet") === i;
            return (
              <div key={key}>
                {firstSnippet ? <div className="ai-popup-head">Snippets</div> : null}
                <button
                  type="button"
                  role="option"
                  aria-selected={i === highlight}
                  className={`ai-popup-item${i === highlight ? " ai-popup-on" : ""}`}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    pick(it);
                  }}
                  onMouseEnter={() => setHighlight(i)}
                >
                  {it.kind === "file" ? it.rel : it.kind === "command" ? `/${it.command.name}` : `#${it.snippet.handle}`}
                  <span className="ai-popup-hint">{it.kind === "command" ? it.command.label : it.kind === "snippet" ? it.snippet.name : ""}</span>
                </button>
              </div>
            );
          })}
          {!mention && items.length === 0 ? <div className="ai-popup-empty">No matches. Add snippets in Settings → Agents.</div> : null}
        </div>
      ) : null}
      <textarea
        ref={c.inputRef}
        className="ai-input"
        rows={1}
        placeholder={PLACEHOLDER}
        value={c.value}
        onChange={(e) => {
          c.setValue(e.target.value);
          setCaret(e.target.selectionStart);
          setClosed(null);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart)}
        onKeyDown={onKeyDown}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          if (e.dataTransfer.files.length === 0) return;
          e.preventDefault();
          void c.addFiles([...e.dataTransfer.files]);
        }}
      />
    </div>
  );
}

function FilePopupHead({ state, empty }: { state: FileState; empty: boolean }) {
  if (!state.root) return <div className="ai-popup-empty">No workspace open</div>;
  return (
    <>
      <div className="ai-popup-head">Workspace files</div>
      {state.loading ? <div className="ai-popup-empty">Indexing workspace…</div> : null}
      {!state.loading && state.error ? <div className="ai-popup-empty">{state.error}</div> : null}
      {!state.loading && !state.error && empty ? <div className="ai-popup-empty">No matching files</div> : null}
      {!state.loading && state.truncated ? <div className="ai-popup-empty">Workspace is large - refine your query to narrow results.</div> : null}
    </>
  );
}
