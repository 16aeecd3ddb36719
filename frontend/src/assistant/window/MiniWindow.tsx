// The floating chat window: moved by its header, resized by its edges and corners, kept inside the
// viewport; it shows the active session's conversation, the context meter and the turn's notices.
import { useChat } from "@ai-sdk/react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { usePrefs } from "../../prefs/state";
import { Glyph } from "../../ui/glyphs";
import { ContextMenu, MenuItem, MenuSeparator } from "../../ui/menu";
import { AgentSwitcher } from "../personas/Switcher";
import { getOrCreateChat } from "../chat/live";
import { closeMini, deleteSession, expandToPanel, focusInput, newSession, patchAgentMeta, switchSession, useChatStore } from "../chat/store";
import { sendText } from "../chat/send";
import { PlanReview, usePlanCount } from "../review/PlanReview";
import { TodoPanel } from "../review/TodoPanel";
import { ContextMeter } from "./ContextMeter";
import { HANDLES, clampGeom, dragged, loadGeom, resized, saveGeom, type Geom, type Handle } from "./geometry";
import { MessageList } from "./MessageView";

const QUICK_PROMPTS = [
  { label: "Explain the last error", hint: "Read the terminal buffer", text: "Explain the last error in the terminal." },
  { label: "Generate a command", hint: "Tell me what you want to do", text: "Give me a command to " },
  { label: "Summarize buffer", hint: "Recap recent activity", text: "Summarize what just happened in the terminal." },
];

export const CONTINUE_TEXT = "Continue from where you stopped. Don't recap — just keep going.";

const viewport = () => ({ vw: window.innerWidth, vh: window.innerHeight });

function useGeometry() {
  const [g, setG] = useState<Geom>(() => {
    const { vw, vh } = viewport();
    return loadGeom(vw, vh);
  });
  useEffect(() => {
    const onResize = () => setG((cur) => clampGeom(cur, window.innerWidth, window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return [g, setG] as const;
}

// A pointer gesture from a press to its release, as deltas from the press.
function gesture(e: React.PointerEvent, move: (dx: number, dy: number) => void, up: () => void) {
  e.preventDefault();
  const x0 = e.clientX;
  const y0 = e.clientY;
  const onMove = (ev: PointerEvent) => move(ev.clientX - x0, ev.clientY - y0);
  const onUp = () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    up();
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onUp);
}

// `composer`: the window's own input, for when no other one is on screen.
export function AiMiniWindow({ composer }: { composer?: ReactNode }) {
  const open = useChatStore((s) => s.mini.open);
  if (!open) return null;
  return <MiniWindowFrame composer={composer} />;
}

// The active session's conversation, in the floating window or the side panel.
export function ActiveConversation() {
  const activeId = useChatStore((s) => s.activeSessionId);
  const hydrated = useChatStore((s) => s.hydrated);
  return !hydrated || !activeId ? <div className="ai-mini-loading">Loading sessions…</div> : <Conversation key={activeId} sessionId={activeId} />;
}

function MiniWindowFrame({ composer }: { composer?: ReactNode }) {
  const [g, setG] = useGeometry();
  const current = useRef(g);
  current.current = g;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (document.querySelector(".wb-menu")) return;
      closeMini();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const startDrag = (e: React.PointerEvent) => {
    if ((e.target as HTMLElement).closest("button")) return;
    const start = current.current;
    let moving = false;
    gesture(
      e,
      (dx, dy) => {
        const r = dragged(start, dx, dy, window.innerWidth, window.innerHeight, moving);
        moving = r.moving;
        setG(r.g);
      },
      () => saveGeom(current.current),
    );
  };
  const startResize = (h: Handle) => (e: React.PointerEvent) => {
    const start = current.current;
    gesture(
      e,
      (dx, dy) => setG(resized(start, h, dx, dy, window.innerWidth, window.innerHeight)),
      () => saveGeom(current.current),
    );
  };

  return (
    <div className="ai-mini" role="dialog" aria-label="AI chat" style={{ left: g.x, top: g.y, width: g.w, height: g.h }}>
      {HANDLES.map((h) => (
        <div key={h} className={`ai-mini-handle ai-mini-${h}`} onPointerDown={startResize(h)} />
      ))}
      <MiniHeader onPointerDown={startDrag} />
      <ActiveConversation />
      {composer ? <div className="ai-mini-composer">{composer}</div> : null}
    </div>
  );
}

function MiniHeader({ onPointerDown }: { onPointerDown(e: React.PointerEvent): void }) {
  const status = useChatStore((s) => s.agentMeta.status);
  const step = useChatStore((s) => s.agentMeta.step);
  const busy = status === "thinking" || status === "streaming";
  const [menu, setMenu] = useState<{ x: number; y: number; mode: "main" | "switch" } | null>(null);
  return (
    <div className="ai-mini-head" onPointerDown={onPointerDown}>
      <span className="ai-mini-title">Vorn</span>
      {busy ? <span className="ai-mini-step">{step ?? "Thinking…"}</span> : null}
      <span className="ai-mini-fill" />
      <AgentSwitcher />
      <ContextMeter />
      <button
        type="button"
        className="ai-iconbtn"
        title="Sessions"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom + 4, mode: "main" });
        }}
      >
        <Glyph name="more" size={15} />
      </button>
      <button
        type="button"
        className="ai-iconbtn"
        title="Expand"
        onClick={expandToPanel}
      >
        <Glyph name="expand" size={14} />
      </button>
      <button type="button" className="ai-iconbtn" title="Close AI chat window" onClick={closeMini}>
        <Glyph name="close" size={14} />
      </button>
      {menu ? <SessionMenu at={menu} onClose={() => setMenu(null)} onSwitch={() => setMenu({ ...menu, mode: "switch" })} /> : null}
    </div>
  );
}

function SessionMenu({ at, onClose, onSwitch }: { at: { x: number; y: number; mode: "main" | "switch" }; onClose(): void; onSwitch(): void }) {
  const sessions = useChatStore((s) => s.sessions);
  const activeId = useChatStore((s) => s.activeSessionId);
  const hydrated = useChatStore((s) => s.hydrated);
  if (at.mode === "switch")
    return (
      <ContextMenu x={at.x} y={at.y} onClose={onClose}>
        {sessions.map((s) => (
          <MenuItem key={s.id} label={s.title} hint={s.id === activeId ? "●" : undefined} onClick={() => void switchSession(s.id)} />
        ))}
      </ContextMenu>
    );
  return (
    <ContextMenu x={at.x} y={at.y} onClose={onClose}>
      {!hydrated ? <MenuItem label="Loading sessions…" disabled /> : null}
      <MenuItem label="New chat" onClick={() => newSession()} />
      <div onClick={(e) => e.stopPropagation()}>
        <MenuItem label="Switch session" disabled={sessions.length < 2} onClick={onSwitch} />
      </div>
      <MenuSeparator />
      <MenuItem label="Delete session" disabled={!activeId} onClick={() => activeId && deleteSession(activeId)} />
    </ContextMenu>
  );
}

function Conversation({ sessionId }: { sessionId: string }) {
  const chat = useMemo(() => getOrCreateChat(sessionId), [sessionId]);
  const { messages, error, clearError } = useChat({ chat, experimental_throttle: 16 });
  const planMode = useChatStore((s) => s.planMode);
  const hitStepCap = useChatStore((s) => s.agentMeta.hitStepCap);
  const notice = useChatStore((s) => s.agentMeta.compactionNotice);
  const footer = (
    <>
      {hitStepCap ? (
        <div className="ai-notice">
          <span>Hit the step limit. Continue to keep going.</span>
          <button
            type="button"
            className="ai-btn"
            onClick={() => {
              patchAgentMeta({ hitStepCap: false });
              sendText(CONTINUE_TEXT);
            }}
          >
            Continue
          </button>
        </div>
      ) : null}
      {notice ? (
        <div className="ai-notice">
          <span>{`Context compacted — ${notice.droppedCount} older tool result${notice.droppedCount === 1 ? "" : "s"} elided to save tokens.`}</span>
          <button type="button" className="ai-btn" onClick={() => patchAgentMeta({ compactionNotice: null })}>
            Dismiss
          </button>
        </div>
      ) : null}
      {error ? (
        <div className="ai-notice ai-notice-error" role="alert">
          <div>
            <div className="ai-notice-title">Request failed.</div>
            <div className="ai-notice-text">{error.message}</div>
          </div>
          <button
            type="button"
            className="ai-btn"
            onClick={() => {
              clearError();
              patchAgentMeta({ error: null, status: "idle" });
            }}
          >
            Dismiss
          </button>
        </div>
      ) : null}
    </>
  );
  return (
    <>
      {planMode ? <PlanStrip /> : null}
      {messages.length === 0 && !error ? <EmptyState /> : <MessageList sessionId={sessionId} messages={messages} footer={footer} />}
      <PlanReview />
      <TodoPanel sessionId={sessionId} />
    </>
  );
}

function PlanStrip() {
  const n = usePlanCount();
  return (
    <div className="ai-plan-strip">
      <span>Plan mode</span>
      <span className="ai-plan-count">{n > 0 ? `· ${n} queued` : "· no edits queued"}</span>
      <span className="ai-mini-fill" />
      <button type="button" className="ai-btn" onClick={() => useChatStore.setState({ planMode: false })}>
        Exit
      </button>
    </div>
  );
}

function EmptyState() {
  usePrefs((p) => p.hydrated);
  return (
    <div className="ai-empty">
      <div className="ai-empty-title">Ask Vorn anything</div>
      <div className="ai-empty-sub">Vorn sees the active terminal — cwd, recent commands, and output.</div>
      <div className="ai-quick">
        {QUICK_PROMPTS.map((q) => (
          <button key={q.label} type="button" className="ai-quick-item" onClick={() => focusInput(q.text)}>
            <span className="ai-quick-label">{q.label}</span>
            <span className="ai-quick-hint">{q.hint}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
