// Small marks for the agents the centre lists, drawn on a 16-unit grid.
import { agentIconKind, type AgentIconKind } from "./store";

const marks: Record<AgentIconKind, string> = {
  pi: "M3 5h10M6 5v7M10 5v5.5c0 1 .5 1.5 1.5 1.5",
  vorn: "M3 3.5l5 9l5-9",
  claude: "M8 2v12M2 8h12M3.8 3.8l8.4 8.4M12.2 3.8l-8.4 8.4",
  gemini: "M8 1.5c.5 3.5 3 6 6.5 6.5c-3.5.5-6 3-6.5 6.5c-.5-3.5-3-6-6.5-6.5c3.5-.5 6-3 6.5-6.5z",
  openai: "M8 2.5l4.8 2.75v5.5L8 13.5l-4.8-2.75v-5.5zM8 5.5v5M5.8 6.8l4.4 2.4M10.2 6.8L5.8 9.2",
  generic: "M4 5.5h8v6H4zM8 3v2.5M6.5 8h.01M9.5 8h.01",
};

export function AgentIcon({ agent, size = 14 }: { agent: string; size?: number }) {
  const kind = agentIconKind(agent);
  return (
    <svg className={`ac-icon ac-icon-${kind}`} width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.3} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d={marks[kind]} />
    </svg>
  );
}
