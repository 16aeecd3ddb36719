// The side bar's source-control panel: the branch header and remote buttons, the commit box, and
// the list of changed files, one row per path with its check state.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKey } from "react";

import { useChatModelState } from "../assistant";
import { opener } from "../frame/shell";
import { isMac } from "../frame/platform";
import { clock } from "../lib/clock";
import { writeClipboard } from "../terminal";
import { Glyph } from "../ui/glyphs";
import { ContextMenu, MenuItem, MenuSeparator } from "../ui/menu";
import { openPath } from "../workbench/actions";
import { joinPath, lastSegment } from "../workbench/paths";
import type { SidebarViewProps } from "../workbench/views";
import { generateHint, generateMessage, useGenerate } from "./message";
import { BranchMenu } from "./BranchMenu";
import { LETTER_COLOURS, commitTooltip, isDiverged, pullLabel, pushTooltip, rowsOf, stagedSummary, statusLetter, type Row } from "./model";
import { commit, discardRow, openHistory, refreshFromPanel, runRemote, selectRow, setMessage, toggleAll, toggleRow, useScm } from "./state";

const ROW = 30;
const BANNER = 32;
const COMMIT_KEY = isMac ? "⌘↩" : "Ctrl+Enter";
const GENERATE_KEY = isMac ? "⌘G" : "Ctrl+G";
const SPIN_MS = 450;

const typingTarget = (e: ReactKey) => {
  const t = e.target as HTMLElement;
  return t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "BUTTON" || t.isContentEditable;
};

export function ScmPanel({ visible }: SidebarViewProps) {
  const s = useScm();
  const [spinning, setSpinning] = useState(false);
  const [branchMenu, setBranchMenu] = useState<{ x: number; y: number } | null>(null);
  const st = s.status;
  const busy = !!s.busyAction || !!s.panelBusy;
  const label = s.repo ? (s.repo.isDetached ? "detached" : (s.repo.branch ?? "Source Control")) : "Source Control";
  const hasUpstream = !!st?.upstream;
  const diverged = isDiverged(st);
  const canPull = hasUpstream && !!st && st.behind > 0 && !diverged && !busy;

  const spinRefresh = () => {
    setSpinning(true);
    const started = Date.now();
    void refreshFromPanel().finally(() => clock.after(Math.max(0, SPIN_MS - (Date.now() - started)), () => setSpinning(false)));
  };

  return (
    <div className="scm-root" hidden={!visible}>
      <div className="scm-head">
        <button
          type="button"
          className="scm-branch"
          title="Switch branch"
          disabled={!s.repo}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setBranchMenu({ x: r.left, y: r.bottom + 2 });
          }}
        >
          <Glyph name="branch" size={14} />
          <span className="scm-branch-name">{label}</span>
        </button>
        {st && st.ahead > 0 ? <span className="scm-count" title={`${st.ahead} ahead`}>↑{st.ahead}</span> : null}
        {st && st.behind > 0 ? <span className="scm-count" title={`${st.behind} behind`}>↓{st.behind}</span> : null}
        {s.repo?.isDetached ? <span className="scm-badge">detached</span> : null}
        <div className="scm-fill" />
        <button type="button" className="scm-icon" title={s.busyAction === "fetch" ? "Fetching…" : "Fetch from remote"} aria-label="Fetch from remote" disabled={!hasUpstream || busy} onClick={() => void runRemote("fetch")}>
          <Glyph name="globe" size={14} />
        </button>
        <button type="button" className="scm-icon" title={pullLabel(st, s.busyAction === "pull")} aria-label="Pull" disabled={!canPull} onClick={() => void runRemote("pull")}>
          <Glyph name="chevron" size={14} />
        </button>
        <button type="button" className={`scm-icon${spinning ? " scm-spin" : ""}`} title="Refresh source control" aria-label="Refresh source control" onClick={spinRefresh}>
          <Glyph name="history" size={14} />
        </button>
        <button type="button" className="scm-icon" title="Commit Graph" aria-label="Commit Graph" onClick={() => void openHistory()}>
          <Glyph name="layers" size={14} />
        </button>
      </div>
      {branchMenu ? <BranchMenu at={branchMenu} onClose={() => setBranchMenu(null)} /> : null}
      <PanelBody busy={busy} onRetry={spinRefresh} />
    </div>
  );
}

function PanelBody({ busy, onRetry }: { busy: boolean; onRetry(): void }) {
  const s = useScm();
  const st = s.status;
  if (s.localError)
    return (
      <div className="scm-state">
        <div className="scm-state-title">Source control error</div>
        <div className="scm-state-text">{s.localError || "Unknown source control error"}</div>
        <button type="button" className="scm-button" onClick={onRetry}>
          Retry
        </button>
      </div>
    );
  if (!st && s.isLoading) return <div className="scm-state">Loading repository</div>;
  if (!s.hasRepo || !st)
    return (
      <div className="scm-state">
        <div className="scm-state-title">No repository</div>
        <div className="scm-state-text">The active workspace is not inside a Git repository.</div>
      </div>
    );
  const stagedCount = st.changedFiles.filter((f) => f.staged).length;
  return (
    <>
      <CommitBox busy={busy} staged={stagedCount} />
      <ChangeList />
    </>
  );
}

function CommitBox({ busy, staged }: { busy: boolean; staged: number }) {
  const s = useScm();
  const gen = useGenerate();
  const st = s.status;
  const canCommit = staged > 0 && s.message.trim() !== "" && !busy;
  const canPush = !!st?.upstream && st.behind <= 0 && !busy;
  const notice = s.notice;
  const genHint = generateHint(useChatModelState()) ?? "Generate commit message";
  // Its keys (commit, generate) are the panel's commands (`scm.commit`, `scm.generateMessage`).
  return (
    <div className="scm-commit" data-key-panel="scm.commit">
      <div className="scm-message-wrap">
        <textarea className="scm-message" rows={3} placeholder="Commit message" value={s.message} onChange={(e) => setMessage(e.target.value)} />
        <button type="button" className="scm-icon scm-generate" title={`${genHint} (${GENERATE_KEY})`} aria-label="Generate commit message" disabled={s.panelBusy === "generate-message"} onClick={() => void generateMessage()}>
          <Glyph name="sparkle" size={14} />
        </button>
      </div>
      <div className="scm-hint">{s.message !== "" ? `Ch: ${s.message.length}` : `${COMMIT_KEY} to commit`}</div>
      <div className="scm-summary">
        <span>{stagedSummary(staged)}</span>
        <span className="scm-upstream">{st?.upstream ?? "No upstream"}</span>
      </div>
      <div className="scm-buttons">
        <button type="button" className="scm-button scm-primary" disabled={!canCommit} title={commitTooltip({ busy, staged, message: s.message, key: COMMIT_KEY })} onClick={() => void commit()}>
          {s.panelBusy === "commit" ? "Committing…" : "Commit"}
        </button>
        <button type="button" className="scm-button" disabled={!canPush} title={pushTooltip(st, busy)} onClick={() => void runRemote("push")}>
          {s.busyAction === "push" ? "Pushing…" : "Push"}
        </button>
      </div>
      {gen.error ? <div className="scm-notice scm-notice-error">{gen.error}</div> : null}
      {notice ? <div className={`scm-notice scm-notice-${notice.kind}`}>{notice.text}</div> : null}
    </div>
  );
}

interface RowMenu {
  x: number;
  y: number;
  row: Row;
}

function ChangeList() {
  const s = useScm();
  const st = s.status;
  const rows = useMemo(() => rowsOf(st?.changedFiles ?? []), [st?.changedFiles]);
  const [focus, setFocus] = useState(0);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const diverged = isDiverged(st);
  const v = useVirtualizer({ count: rows.length, getScrollElement: () => listRef.current, estimateSize: () => ROW, overscan: 6, getItemKey: (i) => (rows[i] as Row).path });
  useEffect(() => setFocus((f) => Math.min(f, Math.max(0, rows.length - 1))), [rows.length]);
  if (!st) return null;
  const root = st.repoRoot;
  const allChecked = rows.length > 0 && rows.every((r) => r.check === "checked");
  const someChecked = rows.some((r) => r.check !== "unchecked");

  const onKey = (e: ReactKey<HTMLDivElement>) => {
    if (typingTarget(e)) return;
    const row = rows[focus];
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = Math.max(0, Math.min(rows.length - 1, focus + (e.key === "ArrowDown" ? 1 : -1)));
      setFocus(next);
      v.scrollToIndex(next, { align: "auto" });
    } else if (!row) return;
    else if (e.key === "Enter") {
      e.preventDefault();
      selectRow(row);
    } else if (e.key === " " || e.key === "s" || e.key === "S") {
      e.preventDefault();
      void toggleRow(row);
    } else if (e.key === "d" || e.key === "D") {
      e.preventDefault();
      void discardRow(row);
    }
  };

  const banner = diverged ? (
    <div className="scm-diverged" style={{ height: BANNER }}>
      <span className="scm-diverged-text">
        Diverged from upstream <span className="scm-diverged-hint">— resolve in terminal</span>
      </span>
    </div>
  ) : null;
  if (rows.length === 0)
    return (
      <div className="scm-changes">
        {banner}
        <div className="scm-clean">
          <div>Working tree clean</div>
          <div className="scm-clean-branch">on {st.branch ?? "detached"}</div>
        </div>
      </div>
    );

  return (
    <div className="scm-changes">
      {banner}
      <div className="scm-list-head">
        <span className="scm-list-title">Changes</span>
        <span className="scm-list-count">{rows.length}</span>
        <div className="scm-fill" />
        <label className="scm-all" title="Stage all changes">
          <input
            type="checkbox"
            checked={allChecked}
            ref={(el) => {
              if (el) el.indeterminate = !allChecked && someChecked;
            }}
            onChange={() => void toggleAll(rows)}
          />
          All
        </label>
      </div>
      <div className="scm-list" ref={listRef} tabIndex={0} onKeyDown={onKey} data-key-panel="scm.changes">
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((item) => {
            const row = rows[item.index] as Row;
            const letter = statusLetter(row.file);
            const sel = s.selected?.path === row.path;
            const folder = row.file.originalPath ? `${row.file.originalPath} → ${row.path}` : row.path.includes("/") ? row.path.slice(0, row.path.lastIndexOf("/")) : "";
            return (
              <div
                key={item.key}
                className={`scm-row${sel ? " scm-row-selected" : ""}${focus === item.index ? " scm-row-focus" : ""}`}
                data-path={row.path}
                data-check={row.check}
                style={{ height: ROW, transform: `translateY(${item.start}px)` }}
                onClick={() => {
                  setFocus(item.index);
                  selectRow(row);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ x: e.clientX, y: e.clientY, row });
                }}
              >
                <input
                  type="checkbox"
                  className="scm-check"
                  aria-label={row.check === "checked" ? `Unstage ${row.path}` : `Stage ${row.path}`}
                  checked={row.check === "checked"}
                  ref={(el) => {
                    if (el) el.indeterminate = row.check === "indeterminate";
                  }}
                  onClick={(e) => e.stopPropagation()}
                  onChange={() => void toggleRow(row)}
                />
                <span className="scm-name">{lastSegment(row.path)}</span>
                <span className="scm-folder">{folder}</span>
                {row.file.unstaged ? (
                  <button
                    type="button"
                    className="scm-discard"
                    title={`Discard ${row.path}`}
                    aria-label={`Discard ${row.path}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      void discardRow(row);
                    }}
                  >
                    <Glyph name="trash" size={13} />
                  </button>
                ) : null}
                <span className="scm-letter" style={{ color: LETTER_COLOURS[letter] }}>
                  {letter}
                </span>
              </div>
            );
          })}
        </div>
      </div>
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem label="Open Diff" onClick={() => (setMenu(null), selectRow(menu.row))} />
          <MenuItem label="Open File" onClick={() => (setMenu(null), openPath(joinPath(root, menu.row.path), true))} />
          <MenuItem label={menu.row.check === "checked" ? "Unstage" : "Stage"} onClick={() => (setMenu(null), void toggleRow(menu.row))} />
          {menu.row.file.unstaged ? <MenuItem label="Discard Changes" onClick={() => (setMenu(null), void discardRow(menu.row))} /> : null}
          <MenuSeparator />
          <MenuItem label="Copy Relative Path" onClick={() => (setMenu(null), void writeClipboard(menu.row.path))} />
          <MenuItem label="Copy Absolute Path" onClick={() => (setMenu(null), void writeClipboard(joinPath(root, menu.row.path)))} />
          <MenuItem
            label={isMac ? "Reveal in Finder" : "Reveal in File Manager"}
            onClick={() => {
              setMenu(null);
              opener.revealItemInDir(joinPath(root, menu.row.path)).catch((e) => console.error("revealItemInDir failed:", e));
            }}
          />
        </ContextMenu>
      ) : null}
    </div>
  );
}
