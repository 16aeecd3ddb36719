// Keeping a long conversation inside the model's context: older tool results are replaced by a
// marker, stale file reads first. Only the copy sent to the model changes; the stored conversation
// keeps every result.
import type { ModelMessage } from "ai";

export const ELISION_TEXT = "[elided to save context — see prior tool call in history]";
const MARKER = { type: "text", value: ELISION_TEXT } as const;

const MUTATING = new Set(["edit", "multi_edit", "write_file", "create_directory"]);
const KEEP_NEWEST = 24;

type Part = { type: string; [k: string]: unknown };

const partsOf = (m: ModelMessage): Part[] | null => (Array.isArray(m.content) ? (m.content as Part[]) : null);
const isElided = (output: unknown) => (output as { value?: unknown } | undefined)?.value === ELISION_TEXT;

function partChars(p: Part): number {
  switch (p.type) {
    case "text":
      return String(p.text ?? "").length;
    case "tool-result":
      return JSON.stringify(p.output ?? null).length;
    case "tool-call":
      return JSON.stringify(p.input ?? null).length;
    default:
      return 64;
  }
}

function messageChars(m: ModelMessage): number {
  if (typeof m.content === "string") return m.content.length;
  const parts = partsOf(m);
  return parts ? parts.reduce((n, p) => n + partChars(p), 0) : 0;
}

export const estimateTokens = (messages: ModelMessage[]) => messages.reduce((n, m) => n + messageChars(m), 0) / 4;

// The message with the chosen tool results elided, or the same message when none changed.
function elide(m: ModelMessage, pick: (p: Part) => boolean): ModelMessage {
  const parts = partsOf(m);
  if (!parts) return m;
  let changed = false;
  const next = parts.map((p) => {
    if (p.type !== "tool-result" || isElided(p.output) || !pick(p)) return p;
    changed = true;
    return { ...p, output: { ...MARKER } };
  });
  return changed ? ({ ...m, content: next } as ModelMessage) : m;
}

export interface Compaction {
  messages: ModelMessage[];
  compacted: boolean;
  droppedCount: number;
}

// The tool calls whose results the messages show elided.
export function elidedCallIds(messages: readonly ModelMessage[]): Set<string> {
  const ids = new Set<string>();
  for (const m of messages) for (const p of partsOf(m) ?? []) if (p.type === "tool-result" && isElided(p.output)) ids.add(String(p.toolCallId));
  return ids;
}

export function compactMessages(input: ModelMessage[], limit: number): Compaction {
  let messages = input;
  let dropped = 0;
  let estimate = estimateTokens(messages);

  if (estimate >= 0.55 * limit) {
    // Reads of files that were changed later, or read again later, are stale.
    const touched = new Set<string>();
    const lastRead = new Map<string, number>();
    const callPath = new Map<string, { path: string; at: number }>();
    messages.forEach((m, at) => {
      for (const p of partsOf(m) ?? []) {
        if (p.type !== "tool-call") continue;
        const path = (p.input as { path?: unknown } | undefined)?.path;
        if (typeof path !== "string") continue;
        if (MUTATING.has(String(p.toolName))) touched.add(path);
        if (p.toolName === "read_file") {
          lastRead.set(path, at);
          callPath.set(String(p.toolCallId), { path, at });
        }
      }
    });
    const stale = (p: Part) => {
      if (p.toolName !== "read_file") return false;
      const call = callPath.get(String(p.toolCallId));
      return !!call && (touched.has(call.path) || (lastRead.get(call.path) ?? -1) > call.at);
    };
    const next = messages.map((m) => elide(m, stale));
    if (next.some((m, i) => m !== messages[i])) {
      messages = next;
      dropped++;
      estimate = estimateTokens(messages);
    }
  }

  if (estimate >= 0.7 * limit) {
    const out = messages.slice();
    for (let i = 0; i < out.length - KEEP_NEWEST; i++) {
      const m = out[i]!;
      if (m.role === "system" || !partsOf(m)) continue;
      const next = elide(m, () => true);
      if (next === m) continue;
      out[i] = next;
      dropped++;
      estimate = estimateTokens(out);
      if (estimate < 0.6 * limit) break;
    }
    messages = out;
  }
  return { messages, compacted: dropped > 0, droppedCount: dropped };
}
