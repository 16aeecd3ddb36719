// The conversation: user messages with their chips, answers as markdown, reasoning, tool and
// approval cards, and the notices of the turn. Long sessions show their newest messages first and
// reveal older ones as the person scrolls up.
import type { UIMessage } from "ai";
import { Fragment, memo, useEffect, useLayoutEffect, useRef, useState } from "react";

import { clock } from "../../lib/clock";
import { Markdown } from "../../ui/markdown";
import { displayUserText } from "../chat/compose";
import { respondToApproval } from "../chat/store";
import { liveContext } from "../loop/context";
import { approvalBody, visibleCommand } from "../subagents/visible";
import { outsideReadPath } from "../tools/files";
import { cardLabel, cardState, cardTarget } from "./cards";

type Part = UIMessage["parts"][number];

interface ToolPart {
  type: string;
  toolName?: string;
  toolCallId: string;
  state: string;
  input?: unknown;
  output?: unknown;
  errorText?: string;
  approval?: { id: string; approved?: boolean; reason?: string };
}

const isToolPart = (p: Part): boolean => p.type.startsWith("tool-") || p.type === "dynamic-tool";
const toolNameOf = (p: ToolPart) => p.toolName ?? p.type.slice(5);

export const PAGE = 20;

// When each reasoning part of this page's turns started and ended, for "Reasoned for …".
const reasoningTimes = new Map<string, { start: number; end?: number }>();

function Reasoning({ id, text, streaming }: { id: string; text: string; streaming: boolean }) {
  const [open, setOpen] = useState(false);
  let t = reasoningTimes.get(id);
  if (streaming && !t) reasoningTimes.set(id, (t = { start: clock.now() }));
  if (!streaming && t && t.end === undefined) t.end = clock.now();
  const secs = t?.end !== undefined ? Math.max(1, Math.round((t.end - t.start) / 1000)) : null;
  const label = streaming ? "Thinking" : secs !== null ? `Reasoned for ${secs}s` : "Reasoned";
  return (
    <div className={`ai-reasoning${streaming ? " ai-reasoning-live" : ""}`}>
      <button type="button" className="ai-reasoning-head" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        {label}
      </button>
      {open || streaming ? <div className="ai-reasoning-text">{text}</div> : null}
    </div>
  );
}

// What an approval card asks for.
const APPROVAL_HEADS: Record<string, string> = {
  write_file: "Write file",
  edit: "Edit file",
  multi_edit: "Edit file (batch)",
  create_directory: "Create directory",
  bash_run: "Run shell command",
  bash_background: "Spawn background process",
  spawn_coding_agent: "Start Claude Code agent",
  send_to_agent: "Send to Claude Code agent",
  read_file: "Read file outside this space",
  list_directory: "List folder outside this space",
  grep: "Search outside this space",
  glob: "Find files outside this space",
};

// A read outside the space shows the canonical path it will read; a command, agent prompt or
// other input shows in full, wrapped, with its hidden characters marked.
function ApprovalText({ name, part }: { name: string; part: ToolPart }) {
  const outside = outsideReadPath(part.toolCallId);
  if (outside !== null) return <pre className="ai-tool-io ai-approval-body">{visibleCommand(outside)}</pre>;
  if (part.input === undefined) return null;
  const body = approvalBody(name, part.input);
  return (
    <>
      <pre className="ai-tool-io ai-approval-body">{body.text}</pre>
      {body.length !== null ? <div className="ai-approval-length">{`${body.length} characters`}</div> : null}
    </>
  );
}

// A suggested command, typed at the active terminal's prompt (not run) when the person asks.
function SuggestCard({ command, explanation }: { command: string; explanation?: string }) {
  const [inserted, setInserted] = useState(false);
  return (
    <div className="ai-suggest">
      <pre className="ai-tool-io">{command}</pre>
      {explanation ? <div className="ai-suggest-why">{explanation}</div> : null}
      <button
        type="button"
        className="ai-btn ai-suggest-insert"
        title="Insert into active terminal"
        onClick={() => setInserted(liveContext().injectIntoActivePty(command))}
      >
        {inserted ? "Inserted" : "Insert"}
      </button>
    </div>
  );
}

// `live`: the card is of the chat's last turn; a request of an earlier one can no longer be answered.
function ToolCard({ part, live }: { part: ToolPart; live: boolean }) {
  const [open, setOpen] = useState(false);
  const name = toolNameOf(part);
  const label = cardLabel(name);
  const target = cardTarget(name, part.input);
  const suggested = name === "suggest_command" && part.state === "output-available" ? (part.output as { command?: unknown; explanation?: string } | undefined) : undefined;
  if (suggested && typeof suggested.command === "string") return <SuggestCard command={suggested.command} explanation={suggested.explanation} />;
  if (part.state === "approval-requested" && part.approval && live) {
    const id = part.approval.id;
    return (
      <div className="ai-approval" data-approval-id={id}>
        <div className="ai-approval-head">{`${APPROVAL_HEADS[name] ?? label} needs approval`}</div>
        <div className="ai-approval-label">
          <span className="ai-tool-label">{label}</span>
          {target ? <span className="ai-tool-target">{target}</span> : null}
          <span className="ai-tool-state">awaiting approval</span>
        </div>
        <ApprovalText name={name} part={part} />
        <div className="ai-approval-actions">
          <button type="button" className="ai-btn ai-btn-primary" onClick={() => void respondToApproval(id, true)}>
            Approve
          </button>
          <button type="button" className="ai-btn" onClick={() => void respondToApproval(id, false)}>
            Deny
          </button>
        </div>
      </div>
    );
  }
  const state = cardState(part, live);
  const error = part.errorText ?? (state === "error" ? (part.output as { error?: string } | undefined)?.error : undefined);
  const why = state === "denied" ? part.approval?.reason : undefined;
  return (
    <div className={`ai-tool ai-tool-${state.replace(" ", "-")}`} data-tool={name}>
      <button type="button" className="ai-tool-head" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        <span className="ai-tool-label">{label}</span>
        {target ? <span className="ai-tool-target">{target}</span> : null}
        <span className="ai-tool-state">{state}</span>
      </button>
      {why ? <div className="ai-tool-why">{why}</div> : null}
      {open ? (
        <div className="ai-tool-body">
          {part.input !== undefined ? <pre className="ai-tool-io">{JSON.stringify(part.input, null, 2)}</pre> : null}
          {part.output !== undefined ? <pre className="ai-tool-io">{JSON.stringify(part.output, null, 2)}</pre> : null}
          {error ? <div className="ai-tool-error">{error}</div> : null}
        </div>
      ) : null}
    </div>
  );
}

function ReadGroup({ parts }: { parts: ToolPart[] }) {
  return (
    <div className="ai-tool ai-read-group">
      <div className="ai-tool-head">
        <span className="ai-tool-label">Read</span>
      </div>
      <ul className="ai-read-files">
        {parts.map((p) => (
          <li key={p.toolCallId} className={`ai-read-file ai-tool-${cardState(p).replace(" ", "-")}`}>
            <span className="ai-tool-target">{cardTarget("read_file", p.input)}</span>
            <span className="ai-tool-state">{cardState(p)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

// Consecutive read_file calls (two or more) collapse into one group.
function groupParts(parts: Part[]): (Part | ToolPart[])[] {
  const out: (Part | ToolPart[])[] = [];
  let run: ToolPart[] = [];
  const close = () => {
    if (run.length >= 2) out.push(run);
    else out.push(...(run as unknown as Part[]));
    run = [];
  };
  for (const p of parts) {
    if (isToolPart(p) && toolNameOf(p as unknown as ToolPart) === "read_file" && (p as unknown as ToolPart).state !== "approval-requested") {
      run.push(p as unknown as ToolPart);
      continue;
    }
    if (p.type === "step-start") continue;
    close();
    out.push(p);
  }
  close();
  return out;
}

function UserMessage({ message }: { message: UIMessage }) {
  return (
    <div className="ai-msg ai-msg-user">
      {message.parts.map((p, i) => {
        if (p.type === "text") {
          const d = displayUserText(p.text);
          return (
            <Fragment key={i}>
              {d.chips.length > 0 ? (
                <div className="ai-chips">
                  {d.chips.map((c, j) => (
                    <span key={j} className={`ai-chip ai-chip-${c.kind}`}>
                      {c.label}
                    </span>
                  ))}
                </div>
              ) : null}
              {d.text ? <div className="ai-user-text">{d.text}</div> : null}
            </Fragment>
          );
        }
        if (p.type === "file" && p.mediaType.startsWith("image/")) return <img key={i} className="ai-user-image" src={p.url} alt={p.filename ?? ""} />;
        return null;
      })}
    </div>
  );
}

const AssistantMessage = memo(function AssistantMessage({ message, last }: { message: UIMessage; last: boolean }) {
  return (
    <div className="ai-msg ai-msg-assistant">
      {groupParts(message.parts).map((g, i) => {
        if (Array.isArray(g)) return <ReadGroup key={i} parts={g} />;
        if (g.type === "text") return <Markdown key={i} text={g.text} />;
        if (g.type === "reasoning") return <Reasoning key={i} id={`${message.id}:${i}`} text={g.text} streaming={g.state === "streaming"} />;
        if (isToolPart(g)) return <ToolCard key={i} part={g as unknown as ToolPart} live={last} />;
        return null;
      })}
    </div>
  );
});

export function MessageList({ sessionId, messages, footer }: { sessionId: string; messages: UIMessage[]; footer?: React.ReactNode }) {
  const [shown, setShown] = useState(PAGE);
  const scroller = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const before = useRef<number | null>(null);

  useEffect(() => {
    setShown(PAGE);
    pinned.current = true;
  }, [sessionId]);

  const start = Math.max(0, messages.length - shown);
  const visible = messages.slice(start);

  // Revealing older messages keeps what was on screen in place; new content follows the bottom
  // while the person is there. Following waits for the frame: reading the height lays the list out,
  // once a frame then instead of once for every render of a streamed answer.
  const follow = useRef(0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (before.current !== null) {
      el.scrollTop += el.scrollHeight - before.current;
      before.current = null;
    } else if (pinned.current && follow.current === 0) {
      follow.current = requestAnimationFrame(() => {
        follow.current = 0;
        if (pinned.current) el.scrollTop = el.scrollHeight;
      });
    }
  });
  useEffect(() => () => cancelAnimationFrame(follow.current), []);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
    if (el.scrollTop < 80 && start > 0) {
      before.current = el.scrollHeight;
      setShown((n) => n + PAGE);
    }
  };

  return (
    <div className="ai-messages" ref={scroller} onScroll={onScroll} data-session-id={sessionId}>
      {start > 0 ? (
        <button
          type="button"
          className="ai-earlier"
          onClick={() => {
            before.current = scroller.current?.scrollHeight ?? null;
            setShown((n) => n + PAGE);
          }}
        >
          Show earlier messages
        </button>
      ) : null}
      {visible.map((m) =>
        m.role === "user" ? <UserMessage key={m.id} message={m} /> : m.role === "assistant" ? <AssistantMessage key={m.id} message={m} last={m === messages.at(-1)} /> : null,
      )}
      {footer}
    </div>
  );
}
