// AI diff tabs follow the chat: a file change waiting for approval opens a tab showing it, and the
// tab goes (or, the last of its space, stays marked) once the change was answered and done.
import type { UIMessage } from "ai";

import { readFile } from "../../frame/calls";
import { closeAiDiff, openAiDiff, setAiDiffStatus } from "../../workbench/tabs";
import { ids, setTabs, wb } from "../../workbench/store";
import { applyEdits, type StringEdit } from "../tools/edits";
import { checkReadPath, resolveToolPath } from "../tools/guards";

const DIFF_TOOLS = new Set(["write_file", "edit", "multi_edit"]);

export type DiffStatus = "pending" | "applying" | "approved" | "rejected" | "failed";

interface DiffPart {
  tool: string;
  approvalId: string;
  // Of the chat's last turn: a request of an earlier one waits for nothing.
  live: boolean;
  state: string;
  approved: boolean | undefined;
  input: Record<string, unknown>;
  output: unknown;
}

function diffParts(messages: readonly UIMessage[]): DiffPart[] {
  const out: DiffPart[] = [];
  for (const m of messages) {
    if (m.role !== "assistant") continue;
    const live = m === messages.at(-1);
    for (const raw of m.parts) {
      const p = raw as { type: string; state?: string; input?: unknown; output?: unknown; approval?: { id: string; approved?: boolean } };
      const tool = p.type.startsWith("tool-") ? p.type.slice(5) : "";
      if (!DIFF_TOOLS.has(tool) || !p.approval) continue;
      out.push({ tool, approvalId: p.approval.id, live, state: p.state ?? "", approved: p.approval.approved, input: (p.input ?? {}) as Record<string, unknown>, output: p.output });
    }
  }
  return out;
}

// What the tab shows once its approval was answered; null while it still waits.
export function outcomeOf(p: Pick<DiffPart, "state" | "approved" | "output">): DiffStatus | null {
  switch (p.state) {
    case "approval-requested":
      return null;
    case "approval-responded":
      return p.approved === false ? "rejected" : "applying";
    case "output-denied":
      return "rejected";
    case "output-error":
      return "failed";
    case "output-available": {
      const o = p.output as { error?: unknown; ok?: unknown } | null | undefined;
      return o && typeof o === "object" && "error" in o ? "failed" : "approved";
    }
    default:
      return null;
  }
}

// The text the change would give, from the file's current text; null when it cannot be derived.
export function proposedText(tool: string, input: Record<string, unknown>, current: string): string | null {
  if (tool === "write_file") return typeof input.content === "string" ? input.content : null;
  const edits = (tool === "multi_edit" ? ((input.edits as StringEdit[] | undefined) ?? []).filter((e) => e.old_string) : [input as unknown as StringEdit]) as StringEdit[];
  if (edits.length === 0) return null;
  const r = applyEdits(current, edits);
  return r.ok ? r.text : null;
}

async function currentText(path: string): Promise<{ text: string; isNewFile: boolean }> {
  if (checkReadPath(path)) return { text: "", isNewFile: false };
  try {
    const r = await readFile(path);
    return { text: r.kind === "text" ? r.content : "", isNewFile: false };
  } catch (e) {
    const t = (e instanceof Error ? e.message : String(e)).toLowerCase();
    return { text: "", isNewFile: t.includes("no such file") || t.includes("not found") || t.includes("os error 2") };
  }
}

export interface DiffTabFollower {
  follow(messages: readonly UIMessage[]): Promise<void>;
}

// One follower per session's chat; `planMode` keeps tabs shut while changes only queue.
export function diffTabFollower(o: { sessionId: string; getCwd(): string | null; planMode(): boolean }): DiffTabFollower {
  let signature = "";
  // Approvals whose tab was opened, with the status it shows last.
  const opened = new Map<string, DiffStatus>();
  const latest = new Map<string, DiffPart>();

  const settle = (p: DiffPart) => {
    const outcome = outcomeOf(p);
    if (!outcome || opened.get(p.approvalId) === outcome) return;
    const first = opened.get(p.approvalId) === "pending";
    opened.set(p.approvalId, outcome);
    if (first) setTabs((s) => closeAiDiff(s, p.approvalId, outcome));
    else setTabs((s) => setAiDiffStatus(s, p.approvalId, outcome));
    if (outcome !== "applying") opened.delete(p.approvalId);
  };

  async function open(p: DiffPart): Promise<void> {
    const raw = String(p.input.path ?? "");
    let path = raw;
    try {
      path = resolveToolPath(raw, o.getCwd());
    } catch {
      path = raw;
    }
    const cur = await currentText(path);
    const proposed = proposedText(p.tool, p.input, cur.text);
    const now = latest.get(p.approvalId);
    if (proposed === null || !now || now.state !== "approval-requested") {
      opened.delete(p.approvalId);
      return;
    }
    setTabs((s) =>
      openAiDiff(s, ids, { path, originalContent: cur.text, proposedContent: proposed, approvalId: p.approvalId, isNewFile: cur.isNewFile, sessionId: o.sessionId }),
    );
  }

  return {
    async follow(messages) {
      const parts = diffParts(messages);
      const sig = parts.map((p) => `${p.approvalId}:${p.state}`).join("|");
      if (sig === signature) return;
      signature = sig;
      const candidates: DiffPart[] = [];
      for (const p of parts) {
        latest.set(p.approvalId, p);
        if (p.state === "approval-requested") {
          if (p.live && !opened.has(p.approvalId) && !o.planMode()) {
            opened.set(p.approvalId, "pending");
            candidates.push(p);
          }
        } else if (opened.has(p.approvalId)) settle(p);
      }
      for (const p of candidates) await open(p);
    },
  };
}

// A deleted session's reviews still waiting are rejected; a tab left as its space's last says so.
export function rejectSessionDiffs(sessionId: string): void {
  const waiting = wb().tabs.tabs.filter((t) => t.kind === "ai-diff" && t.sessionId === sessionId && t.status === "pending");
  for (const t of waiting) if (t.kind === "ai-diff") setTabs((s) => closeAiDiff(s, t.approvalId, "rejected"));
}
