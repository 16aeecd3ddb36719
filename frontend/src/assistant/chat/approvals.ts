// Tool approvals over a conversation: the ones its last turn waits on, and what a new message does
// to them. Every tool call the model is sent must have its result, so a new message never leaves a
// call of the turn before it unanswered.
import { isToolUIPart, type UIMessage } from "ai";

type Part = UIMessage["parts"][number];
type Approval = { id: string; approved?: boolean; reason?: string };
type ToolPart = Extract<Part, { toolCallId: string }> & { state: string; approval?: Approval };

export const MOVED_ON = "Not run: a new message was sent instead.";
export const NOT_RUN = "Not run: the turn that was to run it ended first.";

const toolPart = (p: Part): ToolPart | null => (isToolUIPart(p) ? (p as ToolPart) : null);

// The approvals the last turn waits on; a request of an earlier turn waits for nothing.
export function waitingApprovals(messages: readonly UIMessage[]): string[] {
  const last = messages.at(-1);
  if (last?.role !== "assistant") return [];
  const out: string[] = [];
  for (const p of last.parts) {
    const t = toolPart(p);
    if (t?.state === "approval-requested" && t.approval) out.push(t.approval.id);
  }
  return out;
}

// A call that will not run, with why; one the person turned down keeps their answer.
function denied(t: ToolPart, reason: string): Part {
  const approval = t.approval?.approved === false ? t.approval : { ...t.approval!, approved: false, reason };
  return { ...t, state: "output-denied", approval } as Part;
}

// An approved call that no turn ran.
const notRun = (t: ToolPart): Part => ({ ...t, state: "output-error", errorText: NOT_RUN }) as Part;

// The conversation as a new message finds it: the last turn's requests still waiting (and any it
// answered "no") are denied with the reason shown. Approved calls the turn has not run yet are kept
// for the turn that runs them (`approvedLeft`), unless `force`, when they are reported not run.
export function settleForNewMessage(messages: UIMessage[], force = false): { messages: UIMessage[]; approvedLeft: boolean } {
  const last = messages.at(-1);
  if (last?.role !== "assistant") return { messages, approvedLeft: false };
  let approvedLeft = false;
  let changed = false;
  const parts = last.parts.map((p) => {
    const t = toolPart(p);
    if (!t?.approval) return p;
    if (t.state === "approval-requested" || (t.state === "approval-responded" && t.approval.approved === false)) {
      changed = true;
      return denied(t, MOVED_ON);
    }
    if (t.state === "approval-responded") {
      if (!force) {
        approvedLeft = true;
        return p;
      }
      changed = true;
      return notRun(t);
    }
    return p;
  });
  return { messages: changed ? [...messages.slice(0, -1), { ...last, parts }] : messages, approvedLeft };
}

// What the model is sent of the turns before the last: a request never answered, or answered but
// never run, reads as not run (conversations stored before new messages settled them).
export function withEarlierApprovalsSettled(messages: UIMessage[]): UIMessage[] {
  let changed = false;
  const out = messages.map((m, i) => {
    if (i === messages.length - 1 || m.role !== "assistant") return m;
    let touched = false;
    const parts = m.parts.map((p) => {
      const t = toolPart(p);
      if (!t?.approval || (t.state !== "approval-requested" && t.state !== "approval-responded")) return p;
      touched = true;
      return t.state === "approval-responded" && t.approval.approved ? notRun(t) : denied(t, MOVED_ON);
    });
    if (!touched) return m;
    changed = true;
    return { ...m, parts };
  });
  return changed ? out : messages;
}
