// Text arrives from a model in many small pieces, and each piece passes the whole chain of streams
// between the provider and the chat, which copies its message for each one. Pieces that follow each
// other within a frame's time are joined as they leave the provider: the first goes on at once (the
// first token is never held), the rest of that spell together when it ends.
import type { LanguageModelMiddleware } from "ai";

import { clock } from "../../lib/clock";

export const COALESCE_MS = 16;

type Part = { type: string };
type Delta = { type: "text-delta" | "reasoning-delta"; id: string; delta: string; providerMetadata?: unknown };
// A piece with metadata of its own keeps it: it is passed on as it came.
const isDelta = (c: Part): c is Delta => (c.type === "text-delta" || c.type === "reasoning-delta") && (c as Delta).providerMetadata === undefined;

export function coalesceDeltas<C extends Part>(input: ReadableStream<C>, ms = COALESCE_MS): ReadableStream<C> {
  let pending: Delta | null = null;
  let timer: (() => void) | null = null;
  let out: TransformStreamDefaultController<C> | null = null;
  let ended = false;

  const flush = () => {
    const p = pending;
    pending = null;
    if (!p || !out || ended) return;
    try {
      out.enqueue(p as unknown as C);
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
    new TransformStream<C, C>({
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

// The model's stream with its pieces joined, before the loop's chain of streams sees them.
export const coalescingMiddleware: LanguageModelMiddleware = {
  // The AI library's middleware interface version, not ours.
  specificationVersion: "v3",
  wrapStream: async ({ doStream }) => {
    const result = await doStream();
    return { ...result, stream: coalesceDeltas(result.stream) };
  },
};
