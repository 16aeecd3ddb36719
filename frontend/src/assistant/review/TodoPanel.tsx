// The session's todo list under the chat: progress and each item with its status.
import { useEffect, useRef, useState } from "react";

import { clock } from "../../lib/clock";
import { hydrateTodos, useTodos, type Todo } from "../chat/todos";

const MARKS: Record<string, string> = { completed: "✓", in_progress: "▸", pending: "○" };

// How long the pointer rests on an item before its description shows.
export const TIP_DELAY_MS = 300;

function Row({ todo }: { todo: Todo }) {
  // Where the description shows: under the item, fixed so the scrolling list does not clip it.
  const [tip, setTip] = useState<{ left: number; top: number } | null>(null);
  const pending = useRef<(() => void) | null>(null);
  const stop = () => {
    pending.current?.();
    pending.current = null;
  };
  useEffect(() => stop, []);
  const described = !!todo.description;
  return (
    <li
      className={`ai-todo ai-todo-${todo.status}`}
      onMouseEnter={(e) => {
        stop();
        const item = e.currentTarget;
        if (described)
          pending.current = clock.after(TIP_DELAY_MS, () => {
            const r = item.getBoundingClientRect();
            setTip({ left: r.left, top: r.bottom + 2 });
          });
      }}
      onMouseLeave={() => {
        stop();
        setTip(null);
      }}
    >
      <span className="ai-todo-mark">{MARKS[todo.status] ?? "○"}</span>
      <span className="ai-todo-title">{todo.title}</span>
      {tip && described ? (
        <span className="ai-todo-tip" role="tooltip" style={tip}>
          {todo.description}
        </span>
      ) : null}
    </li>
  );
}

export function TodoPanel({ sessionId }: { sessionId: string }) {
  const list = useTodos((s) => s.bySession[sessionId]);
  useEffect(() => void hydrateTodos(sessionId), [sessionId]);
  if (!list || list.length === 0) return null;
  const done = list.filter((t) => t.status === "completed").length;
  const pct = Math.round((done / list.length) * 100);
  return (
    <div className="ai-todos">
      <div className="ai-todos-head">
        <span>Todos</span>
        <span className="ai-todos-bar">
          <span style={{ width: `${pct}%` }} />
        </span>
        <span>{`${done}/${list.length}`}</span>
      </div>
      <ul className="ai-todos-list">
        {list.map((t) => (
          <Row key={t.id} todo={t} />
        ))}
      </ul>
    </div>
  );
}
