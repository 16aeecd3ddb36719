// The history tab: the commit list of one repository with its lane graph, paged as it scrolls,
// searched from the title bar, and a popover with each commit's details and files.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { useStore } from "zustand";

import { gitRemoteUrl } from "../frame/calls";
import { opener } from "../frame/shell";
import { clock } from "../lib/clock";
import { fileIconUrl, useFileIcons } from "../ui/fileIcons";
import { writeClipboard } from "../terminal";
import { ids, setTabs } from "../workbench/store";
import { openCommitFileDiff, type GitHistoryTab } from "../workbench/tabs";
import { lastSegment } from "../workbench/paths";
import { setSearchTarget, type TabViewProps } from "../workbench/views";
import { activeQuery, badgeColour, commitDate, History, initials, matches, type Commit, type CommitFile } from "./history";
import { hostingOf, type Hosting } from "./hosting";
import { graphWidth, laneColour, laneX, type Edge, type LaneRow } from "./lanes";
import { LETTER_COLOURS } from "./model";
import { errorText } from "./state";

const ROW = 32;
const NEAR_END = 240;
// Rows drawn beyond each edge of the view.
const OVERSCAN = 8;

export function HistoryTab({ tab, visible }: TabViewProps) {
  const t = tab as GitHistoryTab;
  const history = useMemo(() => new History(t.repoRoot), [t.repoRoot]);
  const s = useStore(history.store);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<Picked>(null);
  const [hosting, setHosting] = useState<Hosting | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // The remote, for the details' link, is asked once the first page is in: asked beside it, its git
  // run and answer came in the way of the page's.
  useEffect(() => {
    let live = true;
    void history.load().then(() =>
      live &&
      gitRemoteUrl(t.repoRoot, null).then(
        (url) => live && setHosting(hostingOf(url)),
        () => live && setHosting(null),
      ),
    );
    return () => {
      live = false;
    };
  }, [history, t.repoRoot]);

  // Shown again after a while elsewhere: the newest commit may have changed.
  const seen = useRef(false);
  useEffect(() => {
    if (!visible) return;
    if (seen.current) void history.recheck();
    seen.current = true;
  }, [visible, history]);

  useEffect(() => {
    setSearchTarget(t.id, { find: (text) => setQuery(text), clear: () => setQuery("") });
    return () => setSearchTarget(t.id, null);
  }, [t.id]);

  const q = activeQuery(query);
  const shown = useMemo(() => {
    const list: { c: Commit; row: LaneRow }[] = [];
    s.commits.forEach((c, i) => matches(c, q) && list.push({ c, row: s.rows[i] as LaneRow }));
    return list;
  }, [s.commits, s.rows, q]);
  const maxLanes = useMemo(() => s.rows.reduce((m, r) => Math.max(m, r.lanes), 1), [s.rows]);
  const width = graphWidth(maxLanes);

  const { win, redraw, attach } = useRowWindow(shown.length);
  const setList = useCallback(
    (node: HTMLDivElement | null) => {
      listRef.current = node;
      attach(node);
    },
    [attach],
  );

  // Near the bottom (or a list that does not fill the view) loads the next page, unless searching.
  const checkMore = () => {
    const el = listRef.current;
    if (!el || q || !visible) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_END) void history.more();
  };
  useEffect(checkMore, [s.commits.length, q, visible, s.loading]);
  const onScroll = () => {
    redraw();
    checkMore();
  };

  const year = new Date().getFullYear();
  let body: ReactNode;
  if (s.loading) body = <div className="scm-state">Loading commits…</div>;
  else if (s.error)
    body = (
      <div className="scm-state">
        <div className="scm-state-title">Could not load history</div>
        <div className="scm-state-text">{s.error || "Unknown error"}</div>
        <button type="button" className="scm-button" onClick={() => void history.load()}>
          Retry
        </button>
      </div>
    );
  else if (s.commits.length === 0)
    body = (
      <div className="scm-state">
        <div className="scm-state-title">No commits yet</div>
        <div className="scm-state-text">This branch has no commits.</div>
      </div>
    );
  else
    body = (
      <div className="scm-hist-list" ref={setList} onScroll={onScroll}>
        <div style={{ height: shown.length * ROW, position: "relative" }}>
          {shown.slice(win.from, win.to).map(({ c, row }, i) => (
            <CommitRow key={c.sha} c={c} row={row} start={(win.from + i) * ROW} width={width} selected={selected?.sha === c.sha} q={q} year={year} onSelect={setSelected} />
          ))}
        </div>
        {!q ? (
          <div className="scm-hist-foot" style={{ top: shown.length * ROW }}>
            {s.loadingMore ? "Loading more…" : null}
            {s.pageError ? (
              <>
                {s.pageError}{" "}
                <button type="button" className="scm-button" onClick={() => void history.more(true)}>
                  Retry
                </button>
              </>
            ) : null}
            {s.end && !s.loadingMore ? "End of history" : null}
          </div>
        ) : null}
      </div>
    );

  const sel = selected ? s.commits.find((c) => c.sha === selected.sha) : undefined;
  return (
    <div className="scm-history" hidden={!visible}>
      <div className="scm-hist-cols" style={{ paddingLeft: width }}>
        <span className="scm-hist-sha">SHA</span>
        <span className="scm-hist-subject">Subject</span>
        <span className="scm-hist-author">Author</span>
        <span className="scm-hist-date">Date</span>
        <span className="scm-hist-changes">Changes</span>
      </div>
      {body}
      {sel && selected ? <Details commit={sel} at={selected} history={history} hosting={hosting} onClose={() => setSelected(null)} repoRoot={t.repoRoot} /> : null}
    </div>
  );
}

type Picked = { sha: string; x: number; y: number } | null;

// The rows to draw: those in view and a few either side, worked out in the next animation frame
// (before it is painted) rather than on each scroll or page. Pages that come in faster than frames,
// as in a fast scroll through the look-ahead, then lay out only the list's height, and the rows are
// made once, for where the list is when it is drawn. A list with no rows drawn yet (its first page)
// gets them at once, in the same commit.
function useRowWindow(count: number) {
  const [win, setWin] = useState({ from: 0, to: 0 });
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const now = useRef({ el, win, count, frame: 0 });
  now.current.el = el;
  now.current.win = win;
  now.current.count = count;
  const place = useCallback((set: (w: { from: number; to: number }) => void) => {
    const n = now.current;
    if (!n.el) return;
    const from = Math.max(0, Math.floor(n.el.scrollTop / ROW) - OVERSCAN);
    const to = Math.min(n.count, Math.ceil((n.el.scrollTop + n.el.clientHeight) / ROW) + OVERSCAN);
    if (from !== n.win.from || to !== n.win.to) set({ from, to });
  }, []);
  const redraw = useCallback(() => {
    const n = now.current;
    if (n.frame) return;
    n.frame = requestAnimationFrame(() => {
      n.frame = 0;
      place((w) => flushSync(() => setWin(w)));
    });
  }, [place]);
  useLayoutEffect(() => {
    if (now.current.win.to === 0) place(setWin);
    else redraw();
  }, [count, el, place, redraw]);
  useEffect(() => {
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(redraw);
    seen.observe(el);
    return () => seen.disconnect();
  }, [el, redraw]);
  useEffect(() => {
    const n = now.current;
    return () => cancelAnimationFrame(n.frame);
  }, []);
  return { win, redraw, attach: setEl };
}

// One row; a row whose commit, lanes and place did not change is not drawn again when a page is
// added or the list scrolls.
const CommitRow = memo(function CommitRow({ c, row, start, width, selected, q, year, onSelect }: { c: Commit; row: LaneRow; start: number; width: number; selected: boolean; q: string; year: number; onSelect(s: Picked): void }) {
  return (
    <div
      className={`scm-hist-row${selected ? " scm-hist-selected" : ""}`}
      data-sha={c.sha}
      style={{ height: ROW, transform: `translateY(${start}px)` }}
      onClick={(e) => onSelect(selected ? null : { sha: c.sha, x: e.clientX, y: e.clientY })}
    >
      <Graph row={row} width={width} selected={selected} />
      <span className="scm-hist-sha">{c.shortSha}</span>
      <span className="scm-hist-subject">{highlight(c.subject || "(no subject)", q)}</span>
      <span className="scm-hist-author">
        <span className="scm-avatar" style={{ background: badgeColour(c.authorEmail, c.author) }}>
          {initials(c.author)}
        </span>
        <span>{highlight(c.author || "Unknown", q)}</span>
      </span>
      <span className="scm-hist-date">{commitDate(c.timestampSecs, new Date(year, 6, 1))}</span>
      <span className="scm-hist-changes" title={c.filesChanged === 1 ? "1 file changed" : `${c.filesChanged} files changed`}>
        {c.filesChanged === 0 ? (
          "—"
        ) : (
          <>
            {c.filesChanged} <span className="scm-added">+{c.insertions}</span> <span className="scm-removed">−{c.deletions}</span>
          </>
        )}
      </span>
    </div>
  );
});

function highlight(text: string, q: string): ReactNode {
  if (!q) return text;
  const at = text.toLowerCase().indexOf(q);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + q.length)}</mark>
      {text.slice(at + q.length)}
    </>
  );
}

function edgePath(e: Edge, top: boolean): string {
  const half = ROW / 2;
  const y0 = top ? 0 : half;
  const y1 = top ? half : ROW;
  const x0 = laneX(e.from);
  const x1 = laneX(e.to);
  if (e.kind === "straight") return `M${x0} ${y0}L${x1} ${y1}`;
  const bend = half * (e.kind === "merge" ? 0.55 : 0.45);
  return `M${x0} ${y0}C${x0} ${y0 + bend} ${x1} ${y1 - bend} ${x1} ${y1}`;
}

function Graph({ row, width, selected }: { row: LaneRow; width: number; selected: boolean }) {
  return (
    <svg className="scm-graph" width={width} height={ROW} aria-hidden="true">
      {row.top.map((e, i) => (
        <path key={`t${i}`} d={edgePath(e, true)} stroke={laneColour(e.kind === "merge" ? e.from : e.to)} strokeWidth={1.5} fill="none" />
      ))}
      {row.bottom.map((e, i) => (
        <path key={`b${i}`} d={edgePath(e, false)} stroke={laneColour(e.kind === "branch" ? e.to : e.from)} strokeWidth={1.5} fill="none" />
      ))}
      <circle cx={laneX(row.lane)} cy={ROW / 2} r={selected ? 4.6 : 3.6} fill={row.colour} />
    </svg>
  );
}

function Details({ commit, at, history, hosting, onClose, repoRoot }: { commit: Commit; at: { x: number; y: number }; history: History; hosting: Hosting | null; onClose(): void; repoRoot: string }) {
  const [files, setFiles] = useState<CommitFile[] | { error: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const icons = useFileIcons();
  useEffect(() => {
    let live = true;
    setFiles(null);
    history.filesOf(commit.sha).then(
      (f) => live && setFiles(f),
      (e: unknown) => live && setFiles({ error: errorText(e) || "Unknown error" }),
    );
    return () => {
      live = false;
    };
  }, [commit.sha, history, attempt]);
  useEffect(() => {
    if (!copied) return;
    return clock.after(1100, () => setCopied(false));
  }, [copied]);
  const left = Math.max(16, Math.min(at.x, window.innerWidth - 436));
  const top = Math.min(at.y + 8, Math.max(16, window.innerHeight - 360));
  const open = (f: CommitFile) =>
    setTabs((s) => openCommitFileDiff(s, ids, { repoRoot, sha: commit.sha, shortSha: commit.shortSha, subject: commit.subject, path: f.path, originalPath: f.originalPath }));
  return (
    <div className="scm-pop" style={{ left, top }} role="dialog" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <div className="scm-pop-head">
        <span className="scm-chip">{commit.shortSha}</span>
        <span className="scm-pop-subject">{commit.subject || "(no subject)"}</span>
      </div>
      <div className="scm-pop-meta">
        {commit.author || "Unknown"} · {commit.authorEmail} · {new Date(commit.timestampSecs * 1000).toLocaleString()}
      </div>
      <div className="scm-pop-actions">
        <button
          type="button"
          className="scm-button"
          onClick={() => {
            void writeClipboard(commit.sha);
            setCopied(true);
          }}
        >
          {copied ? "Copied" : "Copy SHA"}
        </button>
        {hosting ? (
          <button type="button" className="scm-button" onClick={() => void opener.openUrl(hosting.commit(commit.sha))}>
            {hosting.label}
          </button>
        ) : null}
      </div>
      <div className="scm-pop-title">Files</div>
      {files === null ? <div className="scm-menu-note">Loading files…</div> : null}
      {files && "error" in files ? (
        <div className="scm-menu-note">
          {files.error}{" "}
          <button type="button" className="scm-button" onClick={() => setAttempt((a) => a + 1)}>
            Retry
          </button>
        </div>
      ) : null}
      {Array.isArray(files) && files.length === 0 ? <div className="scm-menu-note">No file changes.</div> : null}
      {Array.isArray(files) ? (
        <div className="scm-pop-files">
          {files.map((f) => {
            const letter = f.status === "C" ? "R" : f.status === "?" ? "U" : f.status || "M";
            const dir = f.path.includes("/") ? f.path.slice(0, f.path.lastIndexOf("/")) : "";
            return (
              <button type="button" key={f.path} className="scm-pop-file" data-path={f.path} onClick={() => open(f)}>
                {icons ? <img className="scm-file-icon" src={fileIconUrl(icons, lastSegment(f.path))} alt="" /> : null}
                <span className="scm-name">{lastSegment(f.path)}</span>
                <span className="scm-folder">{dir}</span>
                {f.isBinary ? (
                  <span className="scm-folder">binary</span>
                ) : (
                  <>
                    <span className="scm-added">+{f.added}</span>
                    <span className="scm-removed">−{f.removed}</span>
                  </>
                )}
                <span className="scm-letter" style={{ color: LETTER_COLOURS[letter] }}>
                  {letter}
                </span>
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
