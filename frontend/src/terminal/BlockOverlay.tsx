// The overlay of a command-block pane: a header with tools over every block, a divider under it, a
// sticky header for the block the view is inside, find-in-block, and the empty-state hint.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

import { joinKeys, modifierLabel } from "../frame/platform";
import { clock as delays } from "../lib/clock";
import { formatDuration, shortenBlockOutput, type BlockMatch, type VisibleBlock, type VisibleBlocks } from "./blocks";
import { homeDir, notify, shortcutLabel, aiAttachSink } from "./hostHooks";
import { redactTerminalText } from "./redact";
import { blockHintState, focusBlockInput, submitCommandLine, type HintState } from "./api";
import { writeClipboard } from "./clipboard";
import { leafBlockMode, subscribeBlockMode } from "./leaves";
import type { TerminalSessionApi } from "./useTerminalSession";

function tildePath(cwd: string | null, home: string | null): string {
  if (!cwd) return "";
  if (home && (cwd === home || cwd.startsWith(home.endsWith("/") ? home : home + "/")))
    return "~" + cwd.slice(home.replace(/\/$/, "").length);
  return cwd;
}

function clock(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function signature(v: VisibleBlocks): string {
  return (
    (v.sticky?.id ?? "") +
    "|" +
    v.blocks.map((b) => `${b.id}:${Math.round(b.top)}:${Math.round(b.bottom)}:${b.running ? 1 : 0}`).join(",")
  );
}

// Text attached to the AI chat for a block: redacted first, then shortened.
export function blockAttachmentText(command: string, output: string): string {
  const clean = shortenBlockOutput(redactTerminalText(output));
  const head = "$ " + redactTerminalText(command);
  return clean === "" ? head : `${head}\n${clean}`;
}

interface Props {
  leafId: number;
  session: TerminalSessionApi;
  visible: boolean;
  containerRef: RefObject<HTMLDivElement | null>;
}

export function BlockOverlay({ leafId, session, visible, containerRef }: Props) {
  const [view, setView] = useState<VisibleBlocks>({ blocks: [], sticky: null });
  const [mode, setMode] = useState(leafBlockMode(leafId));
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [searchFor, setSearchFor] = useState<string | null>(null);
  const sig = useRef("");

  useEffect(() => {
    const update = () => {
      const v = session.visibleBlocks();
      const s = signature(v);
      if (s === sig.current) return;
      sig.current = s;
      setView(v);
    };
    const offView = session.subscribeBlocks(update);
    const offMode = subscribeBlockMode(leafId, (m) => {
      setMode(m);
      update();
    });
    update();
    return () => {
      offView();
      offMode();
    };
  }, [leafId, session]);

  // A click (not a drag) selects the block under the pointer.
  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    let downY: number | null = null;
    const down = (e: PointerEvent) => {
      downY = e.clientY;
    };
    // After every release, a click or a drag (a text selection), the input bar takes the keys at
    // the prompt: the renderer's own input is off there, so they would go nowhere.
    const up = (e: PointerEvent) => {
      if (downY !== null && Math.abs(e.clientY - downY) <= 4) {
        session.selectBlockAt(e.clientY - el.getBoundingClientRect().top);
      }
      downY = null;
      focusBlockInput(leafId);
    };
    el.addEventListener("pointerdown", down);
    el.addEventListener("pointerup", up);
    return () => {
      el.removeEventListener("pointerdown", down);
      el.removeEventListener("pointerup", up);
    };
  }, [containerRef, session, leafId]);

  const atPrompt = mode === "prompt";
  const home = homeDir();

  const tools = (b: VisibleBlock) => (
    <BlockTools
      block={b}
      atPrompt={atPrompt}
      menuOpen={menuFor === b.id}
      onMenu={(open) => {
        setMenuFor(open ? b.id : null);
        // The menu's button had the keys; they go back to the input bar at the prompt.
        if (!open) focusBlockInput(leafId);
      }}
      onRun={() => b.submitted !== null && submitCommandLine(leafId, b.submitted)}
      onFind={() => {
        setMenuFor(null);
        setSearchFor(b.id);
      }}
      read={() => session.readBlockId(b.id)}
    />
  );

  return (
    <div className="bt-overlay" aria-hidden={!visible}>
      {view.blocks
        .filter((b) => !b.running)
        .map((b) => (
          <div key={b.id}>
            <div className={"bt-divider" + (b.ok ? "" : " bt-divider-fail")} style={{ top: b.bottom }} />
            {view.sticky?.id !== b.id && (
              <div className={"bt-bar" + (b.ok ? "" : " bt-bar-fail")} style={{ top: b.headerTop }} data-block-id={b.id}>
                <span className="bt-cwd">{tildePath(b.cwd, home)}</span>
                <span className="bt-clock">{clock(b.startedAt)}</span>
                {tools(b)}
              </div>
            )}
          </div>
        ))}
      {view.sticky && (
        <div className="bt-sticky" data-block-id={view.sticky.id}>
          <span className="bt-sticky-icon" aria-hidden>
            ❯
          </span>
          <span className="bt-sticky-cmd">{view.sticky.command || view.sticky.submitted || "command"}</span>
          {!view.sticky.running && tools(view.sticky)}
        </div>
      )}
      {searchFor && (
        <BlockSearch
          key={searchFor}
          blockId={searchFor}
          session={session}
          onClose={() => {
            session.clearSearch();
            setSearchFor(null);
          }}
        />
      )}
      <BlockHint leafId={leafId} />
    </div>
  );
}

function BlockTools(p: {
  block: VisibleBlock;
  atPrompt: boolean;
  menuOpen: boolean;
  onMenu(open: boolean): void;
  onRun(): void;
  onFind(): void;
  read(): { command: string; output: string } | null;
}) {
  const b = p.block;
  const dur = b.finishedAt === null ? null : formatDuration(b.finishedAt - b.startedAt);
  // Run again re-sends the text as it was submitted; the mark's text may be cut or flattened.
  const command = b.submitted ?? b.command;
  const hasCmd = command.trim() !== "";
  const canRun = b.submitted !== null && b.submitted.trim() !== "";
  const copy = async (text: string, toast: string) => {
    await writeClipboard(text);
    notify(toast);
  };
  const items: { label: string; disabled?: boolean; run(): void }[] = [
    { label: "Run again", disabled: b.running || !p.atPrompt || !canRun, run: p.onRun },
    { label: "Copy command", disabled: !hasCmd, run: () => void copy(command, "Command copied") },
    {
      label: "Copy output",
      run: () => {
        const t = p.read();
        if (t && t.output !== "") void copy(t.output, "Output copied");
      },
    },
    {
      label: "Copy command and output",
      run: () => {
        const t = p.read();
        if (t) void copy(`$ ${t.command}\n${t.output}`, "Block copied");
      },
    },
    {
      label: "Attach to AI chat",
      disabled: aiAttachSink() === null,
      run: () => {
        const t = p.read();
        const sink = aiAttachSink();
        if (t && sink) sink({ source: "terminal", text: blockAttachmentText(t.command, t.output) });
      },
    },
    { label: "Find in block", run: p.onFind },
  ];
  return (
    <span className="bt-tools">
      {b.exitCode !== null && b.exitCode !== 0 && <span className="bt-exit">exit {b.exitCode}</span>}
      {dur && <span className="bt-dur">{dur}</span>}
      {canRun && (
        <button type="button" className="bt-btn" title="Run again" disabled={!p.atPrompt} onClick={p.onRun}>
          ↻
        </button>
      )}
      <span className="bt-menu-wrap">
        <button
          type="button"
          className="bt-btn"
          title="Block actions"
          aria-haspopup="menu"
          aria-expanded={p.menuOpen}
          onClick={() => p.onMenu(!p.menuOpen)}
        >
          ⋯
        </button>
        {p.menuOpen && <ActionMenu items={items} onClose={() => p.onMenu(false)} />}
      </span>
    </span>
  );
}

function ActionMenu({ items, onClose }: { items: { label: string; disabled?: boolean; run(): void }[]; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("pointerdown", away, true);
    document.addEventListener("keydown", key, true);
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      document.removeEventListener("pointerdown", away, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  return (
    <div className="bt-menu" role="menu" ref={ref}>
      {items.map((it) => (
        <button
          key={it.label}
          type="button"
          role="menuitem"
          disabled={it.disabled}
          onClick={() => {
            onClose();
            it.run();
          }}
        >
          {it.label}
        </button>
      ))}
    </div>
  );
}

function BlockSearch({ blockId, session, onClose }: { blockId: string; session: TerminalSessionApi; onClose(): void }) {
  const [text, setText] = useState("");
  const [hits, setHits] = useState<BlockMatch[]>([]);
  const [current, setCurrent] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  const go = useCallback(
    (i: number, list = hits) => {
      if (list.length === 0) return;
      const n = ((i % list.length) + list.length) % list.length;
      setCurrent(n);
      session.revealMatch(list[n]!);
    },
    [hits, session],
  );
  return (
    <div className="bt-search">
      <input
        ref={input}
        placeholder="Find in block"
        value={text}
        onChange={(e) => {
          const t = e.target.value;
          setText(t);
          const found = session.searchBlock(blockId, t);
          setHits(found);
          setCurrent(0);
          if (found.length > 0) session.revealMatch(found[0]!);
          else session.clearSearch();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            go(e.shiftKey ? current - 1 : current + 1);
          } else if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <span className="bt-search-count">{hits.length === 0 ? "0" : `${current + 1}/${hits.length}`}</span>
      <button type="button" className="bt-btn" title="Previous" onClick={() => go(current - 1)}>
        ↑
      </button>
      <button type="button" className="bt-btn" title="Next" onClick={() => go(current + 1)}>
        ↓
      </button>
      <button type="button" className="bt-btn" title="Close" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}

function BlockHint({ leafId }: { leafId: number }) {
  const [state, setState] = useState<HintState>("hidden");
  const [gone, setGone] = useState(false);
  useEffect(() => {
    if (gone) return;
    const tick = () => setState(blockHintState(leafId));
    let stop = () => {};
    const again = () => {
      tick();
      stop = delays.after(250, again);
    };
    again();
    const off = subscribeBlockMode(leafId, tick);
    return () => {
      stop();
      off();
    };
  }, [leafId, gone]);
  useEffect(() => {
    if (state !== "dead" || gone) return;
    return delays.after(600, () => setGone(true));
  }, [state, gone]);
  if (gone) return null;
  const rows: [string, string][] = [
    ["Browse your command history", "↑"],
    ["Autocomplete paths and commands", "Tab"],
    ["Switch between Shell and AI", shortcutLabel("terminal.toggleInput") ?? joinKeys(modifierLabel, "U")],
    ["Open the AI assistant", shortcutLabel("ai.toggle") ?? joinKeys(modifierLabel, "I")],
  ];
  return (
    <div className={"bt-hint" + (state === "visible" ? " bt-hint-on" : "")} aria-hidden={state !== "visible"}>
      <img src="/logo.png" alt="" className="bt-hint-logo" />
      {rows.map(([label, key]) => (
        <div className="bt-hint-row" key={label}>
          <span>{label}</span>
          <kbd>{key}</kbd>
        </div>
      ))}
    </div>
  );
}
