// The agent switcher of the chat window's header: "Agent: {name}", and a menu of the built-in and
// the person's own personas. Custom ones are edited in the settings window.
import { useState } from "react";
import { useStore } from "zustand";

import { ContextMenu, MenuItem } from "../../ui/menu";
import { BUILTIN_AGENTS, activeAgent, agentsStore, setActiveAgent } from "./store";

export function AgentSwitcher() {
  const state = useStore(agentsStore);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const active = activeAgent(state);
  const item = (a: (typeof BUILTIN_AGENTS)[number]) => (
    <MenuItem key={a.id} label={a.name} hint={a.id === active.id ? "●" : undefined} onClick={() => void setActiveAgent(a.id)} />
  );
  return (
    <>
      <button
        type="button"
        className="ai-btn ai-agent-switch"
        title={active.description || active.name}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ x: r.left, y: r.bottom + 4 });
        }}
      >
        {`Agent: ${active.name}`}
      </button>
      {at ? (
        <ContextMenu x={at.x} y={at.y} onClose={() => setAt(null)}>
          <div className="wb-menu-heading">Built-in</div>
          {BUILTIN_AGENTS.map(item)}
          <div className="wb-menu-heading">Custom</div>
          {state.custom.length > 0 ? state.custom.map(item) : <MenuItem label="None yet: add one in Settings → Agents" disabled />}
        </ContextMenu>
      ) : null}
    </>
  );
}
