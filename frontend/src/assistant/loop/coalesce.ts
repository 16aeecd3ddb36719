// Text arrives from a model in many small pieces; the chat copies its whole message for each
// one. Pieces that follow each other within a frame's time are joined: the first goes on at once
// (the first token is never held), the rest of that spell together when it ends.
import type { UIMessageChunk } from "ai";

import { clock } from "../../lib/clock";

export const COALESCE_MS = 16;

type Delta = Extract<UIMessageChunk, { type: "text-delta" | "reasoning-delta" }>;
const isDelta = (c: UIMessageChunk): c is Delta => c.type === "text-delta" || c.type === "reasoning-delta";

export function coalesceDeltas(input: ReadableStream<UIMessageChunk>, ms = COALESCE_MS): ReadableStream<UIMessageChunk> {
  let pending: Delta | null = null;
  let timer: (() => void) | null = null;
  let out: TransformStreamDefaultController<UIMessageChunk> | null = null;
  let ended = false;

  const flush = () => {
    const p = pending;
    pending = null;
    if (!p || !out || ended) return;
    try {
      out.enqueue(p);
    } catch {
      // the reader went away (Stop): nothing more to deliver
      ended = true;
    }
  };
  const tick = () => {
    timer = null;
    if (!pending) return;
    flush();
    timer = clock.after(ms, tick);
  };

  return input.pipeThrough(
    new TransformStream<UIMessageChunk, UIMessageChunk>({
      start: (c) => {
        out = c;
      },
      transform: (chunk, c) => {
        if (!isDelta(chunk)) {
          flush();
          c.enqueue(chunk);
          return;
        }
        if (pending && (pending.type !== chunk.type || pending.id !== chunk.id)) flush();
        if (timer === null) {
          // Nothing went out lately: this one goes now, and a spell of joining starts.
          flush();
          c.enqueue(chunk);
          timer = clock.after(ms, tick);
          return;
        }
        pending = pending ? { ...pending, delta: pending.delta + chunk.delta } : { ...chunk };
      },
      flush: () => {
        flush();
        ended = true;
        timer?.();
      },
    }),
  );
}
