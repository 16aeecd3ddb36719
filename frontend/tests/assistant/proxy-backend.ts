// The back end's proxy for Vitest: ai_http_stream answered by a real request from Node, its answer
// sent to the page's channel record by record; a channel the page reports closed ends the request,
// as the back end's send to it fails.
import { receiver } from "../../src/frame/bridge";
import type { MemoryBridge } from "../memory-bridge";

export function serveProxy(bridge: MemoryBridge): void {
  bridge.on("ai_http_stream", async (call) => {
    const a = call.args as { url: string; method: string; headers: Record<string, string> | null; body: number[] | null; onEvent: string };
    const id = Number(a.onEvent.split(":")[1]);
    const send = (ev: unknown) => {
      if (receiver.a().split(",").includes(`${id} c`)) throw new Error("channel closed");
      receiver.j(id, ev);
    };
    const abort = new AbortController();
    try {
      const res = await fetch(a.url, {
        method: a.method,
        headers: a.headers ?? {},
        body: a.body ? Uint8Array.from(a.body) : undefined,
        signal: abort.signal,
      });
      const headers: Record<string, string> = {};
      res.headers.forEach((v, k) => (headers[k] = v));
      send({ kind: "headers", status: res.status, headers });
      const reader = res.body!.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        send({ kind: "chunk", bytes: Array.from(value) });
      }
      send({ kind: "end" });
      return null;
    } catch (e) {
      abort.abort();
      const message = e instanceof Error ? e.message : String(e);
      if (message !== "channel closed") receiver.j(id, { kind: "error", message });
      throw message;
    }
  });
}
