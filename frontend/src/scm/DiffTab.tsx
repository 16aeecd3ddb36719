// The diff tabs: a working-tree file against its index or last commit, and a file of a commit
// against its parent. Side by side on the editor's merge view; binary or large files show the patch.
import { useEffect, useRef, useState } from "react";

import { MergeSurface, useEditorPalette } from "../editor";
import type { GitCommitFileTab, GitDiffTab } from "../workbench/tabs";
import type { TabViewProps } from "../workbench/views";
import { commitFileDiff, onDropped, workingDiff, type DiffContent } from "./diffCache";
import { patchCounts } from "./patch";
import { errorText } from "./state";

export const SIDE_LIMIT = 262144;

type DiffTabRecord = GitDiffTab | GitCommitFileTab;

// How an answer is shown: the side-by-side view, or the patch with the reason why.
export function diffPresentation(d: DiffContent): { kind: "merge" } | { kind: "patch"; badge: string; text: string; added: number; removed: number } {
  const large = d.originalContent.length > SIDE_LIMIT || d.modifiedContent.length > SIDE_LIMIT;
  if (!d.isBinary && !large) return { kind: "merge" };
  const patch = d.fallbackPatch ?? "";
  const { added, removed } = patchCounts(patch);
  return {
    kind: "patch",
    badge: d.isBinary ? "Binary / patch fallback" : "Large file / patch view",
    text: patch.trim() === "" ? "Diff preview is not available for this file." : patch,
    added,
    removed,
  };
}

const fetchOf = (t: DiffTabRecord) =>
  t.kind === "git-diff" ? workingDiff(t.repoRoot, t.path, t.mode, t.originalPath) : commitFileDiff(t.repoRoot, t.sha, t.path, t.originalPath);

export function DiffTab({ tab, visible }: TabViewProps) {
  const t = tab as DiffTabRecord;
  const [answer, setAnswer] = useState<{ data: DiffContent } | { error: string } | null>(null);
  const key = t.kind === "git-diff" ? `${t.repoRoot}|w|${t.mode}|${t.path}` : `${t.repoRoot}|c|${t.sha}|${t.path}`;
  // A working diff follows its file: each drop of its entry (an action of the panel, a refresh that
  // saw the file change, a write on disk) fetches it again; what is shown stays until the answer.
  const [version, setVersion] = useState(0);
  useEffect(() => {
    setAnswer(null);
    if (t.kind !== "git-diff") return;
    return onDropped((root, path) => {
      if (root === t.repoRoot && (path === null || path === t.path || path === t.originalPath)) setVersion((v) => v + 1);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => {
    let live = true;
    fetchOf(t).then(
      (data) => live && setAnswer({ data }),
      (e: unknown) => live && setAnswer({ error: errorText(e) || "Unknown error" }),
    );
    return () => {
      live = false;
    };
    // The record's fields make the key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, version]);
  const shown = answer && "data" in answer ? diffPresentation(answer.data) : null;
  return (
    <div className="scm-diff" hidden={!visible} data-tab-id={t.id}>
      <div className="scm-diff-head">
        <span className="scm-chip" title={t.kind === "git-diff" ? (t.mode === "+" ? "Staged changes" : "Unstaged changes") : t.subject}>
          {t.kind === "git-diff" ? t.mode : t.shortSha}
        </span>
        <span className="scm-diff-path">{t.originalPath && t.originalPath !== t.path ? `${t.originalPath} → ${t.path}` : t.path}</span>
        <span className="scm-diff-root">{t.repoRoot}</span>
        {shown?.kind === "patch" ? (
          <>
            <span className="scm-badge">{shown.badge}</span>
            <span className="scm-added">+{shown.added}</span>
            <span className="scm-removed">−{shown.removed}</span>
          </>
        ) : null}
      </div>
      {answer === null ? <div className="scm-state">Loading diff…</div> : null}
      {answer && "error" in answer ? <div className="scm-state scm-notice-error">{answer.error}</div> : null}
      {shown?.kind === "patch" ? <pre className="scm-patch">{shown.text}</pre> : null}
      {shown?.kind === "merge" && answer && "data" in answer ? <MergeArea data={answer.data} path={t.path} /> : null}
    </div>
  );
}

function MergeArea({ data, path }: { data: DiffContent; path: string }) {
  const host = useRef<HTMLDivElement>(null);
  const surface = useRef<MergeSurface | null>(null);
  const palette = useEditorPalette();
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const s = new MergeSurface(el, { original: data.originalContent, modified: data.modifiedContent, path, palette, collapseMargin: 3, collapseMinSize: 6 });
    surface.current = s;
    return () => {
      s.destroy();
      surface.current = null;
      el.replaceChildren();
    };
    // The palette follows below without rebuilding the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data, path]);
  useEffect(() => surface.current?.setPalette(palette), [palette]);
  return <div className="scm-merge" ref={host} />;
}
