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

async function bodyBytes(body: unknown, headers: Record<string, string>): Promise<Uint8Array | null> {
  if (body === undefined || body === null) return null;
  if (typeof FormData !== "undefined" && body instanceof FormData) {
    const form = await multipart(body);
    headers["content-type"] = form.type;
    return form.bytes;
  }
  if (typeof body === "string") return utf8.encode(body);
  if (body instanceof ArrayBuffer) return new Uint8Array(body.slice(0));
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
  if (typeof Blob !== "undefined" && (body instanceof Blob || typeof (body as Blob).arrayBuffer === "function")) return blobBytes(body as Blob);
  return utf8.encode(String(body));
}

function blobBytes(b: Blob): Promise<Uint8Array> {
  if (typeof b.arrayBuffer === "function") return b.arrayBuffer().then((a) => new Uint8Array(a));
  return new Promise((ok, fail) => {
    const r = new FileReader();
    r.onload = () => ok(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => fail(r.error);
    r.readAsArrayBuffer(b);
  });
}

// A form as multipart bytes. Built by hand: the web view cannot read a form's file entries back
// through a Response.
async function multipart(form: FormData): Promise<{ bytes: Uint8Array; type: string }> {
  const boundary = `----vorn${crypto.getRandomValues(new Uint32Array(2)).join("")}`;
  const quoted = (v: string) => v.replace(/["\r\n]/g, (c) => encodeURIComponent(c));
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === "string") {
      pieces.push(utf8.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"\r\n\r\n${value}\r\n`));
      continue;
    }
    const file = value as File;
    pieces.push(
      utf8.encode(
        `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"; filename="${quoted(file.name || "blob")}"\r\nContent-Type: ${file.type || "application/octet-stream"}\r\n\r\n`,
      ),
      await blobBytes(file),
      utf8.encode("\r\n"),
    );
  }
  pieces.push(utf8.encode(`--${boundary}--\r\n`));
  return { bytes: joined(pieces), type: `multipart/form-data; boundary=${boundary}` };
}

function joined(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1) return pieces[0]!;
  const bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes;
}

// A status the Response constructor takes; the proxy answers real HTTP statuses.
const responseStatus = (s: number) => (s >= 200 && s <= 599 ? s : 502);
const NULL_BODY = new Set([101, 204, 205, 304]);

export const proxyFetch: typeof fetch = async (input, init) => {
  const request = input instanceof Request ? input : null;
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : (input as Request).url;
  const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
  const headers = flatHeaders(init?.headers ?? request?.headers);
  const body = await bodyBytes(init?.body ?? (request && method !== "GET" && method !== "HEAD" ? await request.arrayBuffer() : undefined), headers);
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

    // The chunks of one delivery from the back end go on as one: each piece taken costs a turn of
    // every stream that reads the body.
    let held: Uint8Array[] = [];
    const release = () => {
      const parts = held;
      held = [];
      if (!done && parts.length > 0) controller?.enqueue(joined(parts));
    };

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
          if (held.push(Uint8Array.from(ev.bytes)) === 1) queueMicrotask(release);
          return;
        case "end":
          release();
          finish();
          controller?.close();
          return;
        case "error":
          release();
          fail(new Error(ev.message));
          return;
      }
    });
    signal?.addEventListener("abort", onAbort, { once: true });

    aiHttpStream({ url, method, headers, body, onEvent: channel as Channel<unknown> }).catch((e) => fail(e instanceof Error ? e : new Error(String(e))));
  });
};
