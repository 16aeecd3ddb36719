import type { UIMessageChunk } from "ai";
import { afterEach, expect, test } from "vitest";

import { coalesceDeltas } from "../../src/assistant/loop/coalesce";
import { manualClock, setClock } from "../../src/lib/clock";

afterEach(() => setClock(null));

const text = (delta: string, id = "t"): UIMessageChunk => ({ type: "text-delta", id, delta });

test("the first piece goes at once; the rest of a spell is joined; other chunks keep their place", async () => {
  const clock = manualClock();
  setClock(clock);
  let feed!: ReadableStreamDefaultController<UIMessageChunk>;
  const out = coalesceDeltas(new ReadableStream<UIMessageChunk>({ start: (c) => void (feed = c) }), 16);
  const got: UIMessageChunk[] = [];
  const reading = (async () => {
    for await (const c of out as unknown as AsyncIterable<UIMessageChunk>) got.push(c);
  })();
  const settle = () => new Promise((r) => setTimeout(r, 0));

  feed.enqueue({ type: "text-start", id: "t" });
  feed.enqueue(text("He"));
  await settle();
  expect(got).toEqual([{ type: "text-start", id: "t" }, text("He")]);
  feed.enqueue(text("l"));
  feed.enqueue(text("lo"));
  await settle();
  expect(got).toHaveLength(2);
  clock.advance(16);
  await settle();
  expect(got.at(-1)).toEqual(text("llo"));
  // Within the next spell: a reasoning piece flushes the text first; an end flushes what is held.
  feed.enqueue(text(" wo"));
  feed.enqueue({ type: "reasoning-delta", id: "r", delta: "hm" });
  feed.enqueue(text("rld"));
  feed.enqueue({ type: "text-end", id: "t" });
  await settle();
  expect(got.slice(3)).toEqual([text(" wo"), { type: "reasoning-delta", id: "r", delta: "hm" }, text("rld"), { type: "text-end", id: "t" }]);
  // A quiet spell ends the joining: the next piece goes at once again.
  clock.advance(32);
  feed.enqueue(text("!"));
  feed.close();
  await reading;
  expect(got.at(-1)).toEqual(text("!"));
  expect(got.map((c) => ("delta" in c ? c.delta : "")).join("")).toBe("Hello wohmrld!");
});
