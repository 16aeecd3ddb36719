// The session's todo list under the chat: progress and each item with its status.
import { useEffect } from "react";

import { hydrateTodos, useTodos, type Todo } from "../chat/todos";

const MARKS: Record<string, string> = { completed: "✓", in_progress: "▸", pending: "○" };

function Row({ todo }: { todo: Todo }) {
  return (
    <li className={`ai-todo ai-todo-${todo.status}`} title={todo.description || undefined}>
      <span className="ai-todo-mark">{MARKS[todo.status] ?? "○"}</span>
      <span className="ai-todo-title">{todo.title}</span>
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
