// The context meter's numbers: what the conversation weighs against the model's limit.
import type { UIMessage } from "ai";

// Characters of text, reasoning and tool inputs and outputs, over 4, rounded up.
export function estimateContext(messages: readonly UIMessage[]): number {
  let chars = 0;
  for (const m of messages) {
    for (const p of m.parts) {
      if (p.type === "text" || p.type === "reasoning") chars += p.text.length;
      else if (p.type.startsWith("tool-") || p.type === "dynamic-tool") {
        const t = p as { input?: unknown; output?: unknown };
        if (t.input !== undefined) chars += JSON.stringify(t.input).length;
        if (t.output !== undefined) chars += JSON.stringify(t.output).length;
      }
    }
  }
  return Math.ceil(chars / 4);
}

export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(n < 10_000 ? 1 : 0)}k`;
  return `${(n / 1_000_000).toFixed(2)}M`;
}

export function formatCost(c: number): string {
  return `$${c.toFixed(c < 0.01 ? 4 : c < 1 ? 3 : 2)}`;
}
