// A fetch over the back end's guarded proxy, for local and custom endpoints: the request goes out
// through `ai_http_stream` and its answer comes back as records on a channel, which become a
// streamed Response.
import { Channel } from "../../frame/bridge";
import { aiHttpStream } from "../../frame/calls";

type StreamEvent =
  | { kind: "headers"; status: number; headers: Record<string, string> }
  | { kind: "chunk"; bytes: number[] }
  | { kind: "end" }
  | { kind: "error"; message: string };

const abortError = () => new DOMException("Request aborted", "AbortError");

function flatHeaders(h: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!h) return out;
  new Headers(h).forEach((v, k) => (out[k] = v));
  return out;
}

const utf8 = new TextEncoder();

async function bodyBytes(body: unknown): Promise<Uint8Array | null> {
  if (body === undefined || body === null) return null;
  if (typeof body === "string") return utf8.encode(body);
  if (body instanceof ArrayBuffer) return new Uint8Array(body.slice(0));
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
  if (typeof (body as Blob).arrayBuffer === "function") return new Uint8Array(await (body as Blob).arrayBuffer());
  return utf8.encode(String(body));
}

// A status the Response constructor takes; the proxy answers real HTTP statuses.
const responseStatus = (s: number) => (s >= 200 && s <= 599 ? s : 502);
const NULL_BODY = new Set([101, 204, 205, 304]);

export const proxyFetch: typeof fetch = async (input, init) => {
  const request = input instanceof Request ? input : null;
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : (input as Request).url;
  const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
  const headers = flatHeaders(init?.headers ?? request?.headers);
  const body = await bodyBytes(init?.body ?? (request && method !== "GET" && method !== "HEAD" ? await request.arrayBuffer() : undefined));
  const signal = init?.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError();

  return new Promise<Response>((resolve, reject) => {
    let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
    let settled = false; // the fetch has resolved or rejected
    let done = false; // nothing more is taken from the channel

    // The back end learns of a closed channel and stops the exchange, so the server stops too.
    const finish = () => {
      done = true;
      channel.close();
      signal?.removeEventListener("abort", onAbort);
    };
    const fail = (err: unknown) => {
      if (done) return;
      finish();
      if (!settled) {
        settled = true;
        reject(err);
      } else controller?.error(err);
    };
    const onAbort = () => fail(abortError());

    const channel = new Channel<StreamEvent>((ev) => {
      if (done) return;
      switch (ev.kind) {
        case "headers": {
          if (settled) return;
          settled = true;
          const stream = new ReadableStream<Uint8Array>({
            start: (c) => {
              controller = c;
            },
            cancel: () => fail(abortError()),
          });
          const status = responseStatus(ev.status);
          resolve(new Response(NULL_BODY.has(status) ? null : stream, { status, headers: ev.headers }));
          return;
        }
        case "chunk":
          controller?.enqueue(Uint8Array.from(ev.bytes));
          return;
        case "end":
          finish();
          controller?.close();
          return;
        case "error":
          fail(new Error(ev.message));
          return;
      }
    });
    signal?.addEventListener("abort", onAbort, { once: true });

    aiHttpStream({ url, method, headers, body, onEvent: channel as Channel<unknown> }).catch((e) => fail(e instanceof Error ? e : new Error(String(e))));
  });
};
