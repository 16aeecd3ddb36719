// The view of an AI diff tab: the change as one diff against the file's text, its status, counts,
// and while it waits, Accept and Reject, which answer the tool's approval.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { createUnifiedMerge, editorThemeId, useEditorPalette, type UnifiedMergeSurface } from "../../editor";
import { usePrefs } from "../../prefs/state";
import type { AiDiffTab } from "../../workbench/tabs";
import type { TabViewProps } from "../../workbench/views";
import { respondToApproval } from "../chat/store";

const BADGES: Record<string, string> = {
  pending: "Pending review",
  applying: "Applying…",
  approved: "Applied",
  rejected: "Rejected",
  failed: "Not applied",
};

export const COLLAPSE_MARGIN = 3;

export function AiDiffTabView({ tab }: TabViewProps<AiDiffTab>) {
  const host = useRef<HTMLDivElement>(null);
  const surface = useRef<UnifiedMergeSurface | null>(null);
  const palette = useEditorPalette();
  const [counts, setCounts] = useState<{ added: number; removed: number } | null>(null);

  // Made in the commit that adds the tab, before the browser paints it: from a passive effect a
  // frame could show the tab empty first and the diff a frame later.
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    let gone = false;
    const latest = () => editorThemeId(usePrefs.getState().editorTheme);
    const first = latest();
    const made = (s: UnifiedMergeSurface) => {
      if (gone) return s.destroy();
      // The theme may have changed while the language loaded.
      if (latest() !== first) s.setPalette(latest());
      surface.current = s;
      // Made at once, the counts join this commit and show in the same frame as the diff.
      setCounts(s.lineCounts());
    };
    const s = createUnifiedMerge(el, { original: tab.originalContent, modified: tab.proposedContent, path: tab.path, palette: first, collapseMargin: COLLAPSE_MARGIN });
    if (s instanceof Promise) void s.then(made);
    else made(s);
    return () => {
      gone = true;
      surface.current?.destroy();
      surface.current = null;
      el.replaceChildren();
    };
    // The palette follows below without rebuilding the view.
  }, [tab.originalContent, tab.proposedContent, tab.path]);
  useEffect(() => surface.current?.setPalette(palette), [palette]);

  const pending = tab.status === "pending";
  return (
    <div className="ai-diff" data-approval-id={tab.approvalId} data-status={tab.status}>
      <div className="ai-diff-head">
        <span className={`ai-diff-badge ai-diff-${tab.status}`}>{BADGES[tab.status] ?? tab.status}</span>
        {tab.isNewFile ? <span className="ai-diff-new">New file</span> : null}
        <span className="ai-diff-path" title={tab.path}>
          {tab.path}
        </span>
        {counts ? (
          <>
            <span className="ai-diff-added">+{counts.added}</span>
            <span className="ai-diff-removed">−{counts.removed}</span>
          </>
        ) : null}
        <span className="ai-mini-fill" />
        {pending ? (
          <>
            <button type="button" className="ai-btn ai-diff-reject" onClick={() => void respondToApproval(tab.approvalId, false, tab.sessionId)}>
              Reject
            </button>
            <button type="button" className="ai-btn ai-btn-primary ai-diff-accept" onClick={() => void respondToApproval(tab.approvalId, true, tab.sessionId)}>
              Accept
            </button>
          </>
        ) : null}
      </div>
      <div className="ai-diff-body" ref={host} />
    </div>
  );
}
