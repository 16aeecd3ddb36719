// The plan review list of the chat window: what plan mode queued, applied or discarded as a
// whole or item by item, each file item expandable to its line changes. An item not applied says
// why; one whose file changed on disk can be written over it.
import { useMemo, useState } from "react";

import { CHANGED_ON_DISK, applyAll, applyOne, clearPlan, removeOne, usePlan, type PlanItem } from "./plan";
import { SHOWN_CHANGES, lineSetChanges } from "./lineSet";

const nameOf = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1) || path;

async function apply(): Promise<void> {
  const out = await applyAll();
  const failed = out.filter((r) => !r.ok);
  if (failed.length > 0) console.error("plan apply failures:", failed);
}

function Item({ item, busy }: { item: PlanItem; busy: boolean }) {
  const [open, setOpen] = useState(false);
  const dir = item.kind === "create_directory";
  const changes = useMemo(() => (dir ? null : lineSetChanges(item.originalContent, item.proposedContent)), [dir, item.originalContent, item.proposedContent]);
  const entries = changes ? [...changes.removed.map((l) => `-${l}`), ...changes.added.map((l) => `+${l}`)] : [];
  return (
    <li className={`ai-plan-item${item.error ? " ai-plan-failed" : ""}`} data-plan-id={item.id}>
      <div className="ai-plan-row">
        {!dir ? (
          <button type="button" className="ai-plan-expand" aria-expanded={open} title={open ? "Collapse" : "Expand"} onClick={() => setOpen((o) => !o)}>
            {open ? "▾" : "▸"}
          </button>
        ) : null}
        <span className="ai-plan-name">{nameOf(item.path)}</span>
        {item.isNewFile && !dir ? <span className="ai-plan-new">new</span> : null}
        {changes ? (
          <>
            <span className="ai-plan-added">+{changes.added.length}</span>
            <span className="ai-plan-removed">−{changes.removed.length}</span>
            <span className="ai-plan-kind">{item.kind === "multi_edit" ? "multi-edit" : item.kind}</span>
          </>
        ) : (
          <span className="ai-plan-kind">{item.description ?? "create directory"}</span>
        )}
        <span className="ai-mini-fill" />
        {item.error === CHANGED_ON_DISK ? (
          <button type="button" className="ai-btn ai-plan-overwrite" disabled={busy} title="Write the queued text over the file as it is now" onClick={() => void applyOne(item.id, true)}>
            Overwrite
          </button>
        ) : null}
        <button type="button" className="ai-btn ai-plan-reject" disabled={busy} onClick={() => removeOne(item.id)}>
          Reject
        </button>
      </div>
      <div className="ai-plan-path">{item.path}</div>
      {item.error ? <div className="ai-plan-error">{`Not applied: ${item.error}`}</div> : null}
      {open && changes ? (
        <pre className="ai-plan-lines">
          {entries.length === 0
            ? "no line-level changes"
            : entries.slice(0, SHOWN_CHANGES).join("\n") + (entries.length > SHOWN_CHANGES ? `\n… ${entries.length - SHOWN_CHANGES} more changes` : "")}
        </pre>
      ) : null}
    </li>
  );
}

export function PlanReview() {
  const queue = usePlan((s) => s.queue);
  const busy = usePlan((s) => s.applying);
  if (queue.length === 0) return null;
  const n = queue.length;
  return (
    <div className="ai-plan-review">
      <div className="ai-plan-head">
        <span className="ai-plan-title">Plan review</span>
        <span className="ai-plan-pending">{`${n} pending change${n === 1 ? "" : "s"}`}</span>
        <span className="ai-mini-fill" />
        <button type="button" className="ai-btn ai-plan-discard" disabled={busy} onClick={clearPlan}>
          Discard all
        </button>
        <button type="button" className="ai-btn ai-btn-primary ai-plan-apply" disabled={busy} onClick={() => void apply()}>
          {`Apply ${n}`}
        </button>
      </div>
      <ul className="ai-plan-items">
        {queue.map((i) => (
          <Item key={i.id} item={i} busy={busy} />
        ))}
      </ul>
    </div>
  );
}

export const usePlanCount = () => usePlan((s) => s.queue.length);
