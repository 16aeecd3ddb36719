// The context meter: how full the model's context is, with the session's tokens and cost.
import { useChat } from "@ai-sdk/react";
import { useMemo, useState } from "react";

import { usePrefs } from "../../prefs/state";
import { getOrCreateChat } from "../chat/live";
import { useChatStore } from "../chat/store";
import { contextLimit, modelEntry } from "../providers/catalog";
import { endpointOf } from "../providers/picker";
import { estimateContext, formatCost, formatTokens } from "./meter";

export function ContextMeter() {
  const activeId = useChatStore((s) => s.activeSessionId);
  return activeId ? <Meter sessionId={activeId} /> : null;
}

function Meter({ sessionId }: { sessionId: string }) {
  const [open, setOpen] = useState(false);
  const chat = useMemo(() => getOrCreateChat(sessionId), [sessionId]);
  const { messages } = useChat({ chat, experimental_throttle: 250 });
  const meta = useChatStore((s) => s.agentMeta);
  const modelId = useChatStore((s) => s.selectedModelId);
  const endpoints = usePrefs((p) => p.customEndpoints);
  const genericLimit = usePrefs((p) => p.openaiCompatibleContextLimit);
  let label = modelId;
  try {
    label = modelEntry(modelId, endpoints).label;
  } catch {
    // an unknown id shows as itself
  }
  const max = contextLimit(modelId, endpointOf(modelId, endpoints)?.contextLimit ?? (modelId === "openai-compatible-custom" ? genericLimit : undefined));
  const measured = meta.lastInputTokens > 0;
  const estimate = estimateContext(messages);
  const used = measured ? meta.lastInputTokens : estimate;
  const pct = Math.min(100, Math.round((used / max) * 100));
  const cost = meta.cost;
  const hit = meta.tokens.inputTokens > 0 ? Math.round((meta.tokens.cachedInputTokens / meta.tokens.inputTokens) * 100) : 0;
  const rows: [string, string][] = [
    ["Model", label],
    ["Last request", measured ? formatTokens(meta.lastInputTokens) : "—"],
    ["Estimated context", formatTokens(estimate)],
    ["Of which cached", formatTokens(meta.lastCachedTokens)],
    ["Session input", formatTokens(meta.tokens.inputTokens)],
    ["Session output", formatTokens(meta.tokens.outputTokens)],
    ["Cache hit", `${hit}%`],
    ["Session cost", cost === null ? "—" : formatCost(cost)],
    ["Window", formatTokens(max)],
  ];
  return (
    <span className="ai-meter-wrap">
      <button type="button" className="ai-meter" title={`${formatTokens(used)} / ${formatTokens(max)}`} onClick={() => setOpen((o) => !o)}>
        <span className="ai-meter-bar">
          <span className="ai-meter-fill" style={{ width: `${pct}%` }} />
        </span>
        <span className="ai-meter-text">{`${formatTokens(used)} / ${formatTokens(max)}`}</span>
      </button>
      {open ? (
        <div className="ai-meter-pop" onMouseLeave={() => setOpen(false)}>
          {rows.map(([k, v]) => (
            <div key={k} className="ai-meter-row">
              <span>{k}</span>
              <span>{v}</span>
            </div>
          ))}
          <div className="ai-meter-note">{measured ? "Last request reflects current context size; session totals are cumulative." : "Token count is approximate (chars / 4)."}</div>
        </div>
      ) : null}
    </span>
  );
}
