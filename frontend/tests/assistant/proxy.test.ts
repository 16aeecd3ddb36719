import { Blob as NodeBlob } from "node:buffer";

import { beforeEach, describe, expect, test } from "vitest";

import { parseMultipart } from "../../../tests/fake-model/server.mjs";
import { proxyFetch } from "../../src/assistant";
import { receiver } from "../../src/frame/bridge";
import { installMemoryBridge, type MemoryBridge, type RecordedCall } from "../memory-bridge";

// The back end's side of one proxied request: the call as sent, and its channel to push records on.
interface Exchange {
  call: RecordedCall;
  send(ev: unknown): void;
  finish(result?: unknown): void;
  fail(text: string): void;
}

let bridge: MemoryBridge;
let exchanges: Exchange[];
let next: Promise<Exchange>;
let arrived: (e: Exchange) => void;

function expectExchange() {
  next = new Promise((r) => (arrived = r));
}

beforeEach(() => {
  bridge = installMemoryBridge();
  exchanges = [];
  expectExchange();
  bridge.on("ai_http_stream", (call) => {
    const id = Number(String(call.args?.onEvent).split(":")[1]);
    return new Promise((resolve, reject) => {
      const ex: Exchange = { call, send: (ev) => receiver.j(id, ev), finish: resolve, fail: reject };
      exchanges.push(ex);
      arrived(ex);
    });
  });
});

const bytes = (s: string) => Array.from(new TextEncoder().encode(s));
const HEADERS = { kind: "headers", status: 201, headers: { "content-type": "text/event-stream", "x-n": "1" } };

// The closed channels the page names in its next acknowledgements.
const closedReported = () =>
  receiver
    .a()
    .split(",")
    .filter((s) => s.endsWith(" c"))
    .map((s) => Number(s.split(" ")[0]));
const channelOf = (ex: Exchange) => Number(String(ex.call.args?.onEvent).split(":")[1]);

describe("proxyFetch", () => {
  test("sends the request normalised and streams the answer", async () => {
    receiver.a();
    const pending = proxyFetch("http://localhost:1234/v1/chat/completions", {
      method: "post",
      headers: new Headers({ Authorization: "Bearer k", "Content-Type": "application/json" }),
      body: '{"q":"é"}',
    });
    const ex = await next;
    expect(ex.call.args).toMatchObject({
      url: "http://localhost:1234/v1/chat/completions",
      method: "POST",
      headers: { authorization: "Bearer k", "content-type": "application/json" },
      body: bytes('{"q":"é"}'),
      allowPrivateNetwork: true,
    });
    ex.send(HEADERS);
    const res = await pending;
    expect(res.status).toBe(201);
    expect(res.headers.get("x-n")).toBe("1");
    ex.send({ kind: "chunk", bytes: bytes("data: a\n") });
    ex.send({ kind: "chunk", bytes: bytes("data: b\n") });
    ex.send({ kind: "end" });
    ex.finish(null);
    expect(await res.text()).toBe("data: a\ndata: b\n");
    // A finished stream lets its channel go.
    expect(closedReported()).toContain(channelOf(ex));
  });

  test.each<[string, HeadersInit, BodyInit | undefined, number[] | null]>([
    ["pairs and bytes", [["X-A", "1"]], new Uint8Array([1, 2, 3]), [1, 2, 3]],
    ["a plain object and a buffer", { "X-A": "1" }, new Uint8Array([9, 8]).buffer, [9, 8]],
    ["a blob", { "X-A": "1" }, new NodeBlob(["hi"]) as unknown as Blob, bytes("hi")],
    ["no body", { "X-A": "1" }, undefined, null],
  ])("headers and bodies of every form: %s", async (_name, headers, body, sent) => {
    void proxyFetch(new URL("http://127.0.0.1:9/x"), { headers, body }).catch(() => {});
    const ex = await next;
    expect(ex.call.args).toMatchObject({ url: "http://127.0.0.1:9/x", method: "GET", headers: { "x-a": "1" }, body: sent });
  });

  test("a form goes as multipart bytes with its boundary", async () => {
    const form = new FormData();
    form.append("response_format", "text");
    form.append("file", new File([new Uint8Array([82, 73, 70, 70, 0, 255])], "audio.wav", { type: "audio/wav" }));
    void proxyFetch("http://127.0.0.1:8080/inference", { method: "POST", body: form }).catch(() => {});
    const ex = await next;
    const type = (ex.call.args?.headers as Record<string, string>)["content-type"];
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    const parts = parseMultipart(Buffer.from(ex.call.args?.body as number[]), type);
    expect(parts.map((p) => [p.name, p.filename, p.type, [...p.data]])).toEqual([
      ["response_format", null, null, [...Buffer.from("text")]],
      ["file", "audio.wav", "audio/wav", [82, 73, 70, 70, 0, 255]],
    ]);
  });

  test("an error before the headers rejects the fetch; after them it fails the body", async () => {
    const first = proxyFetch("http://localhost/a");
    const ex1 = await next;
    expectExchange();
    ex1.send({ kind: "error", message: "connection refused" });
    await expect(first).rejects.toThrow("connection refused");

    const second = proxyFetch("http://localhost/b");
    const ex2 = await next;
    expectExchange();
    ex2.send(HEADERS);
    const res = await second;
    ex2.send({ kind: "chunk", bytes: bytes("partial") });
    ex2.send({ kind: "error", message: "connection reset" });
    await expect(res.text()).rejects.toThrow("connection reset");

    // The command failing by itself before any record rejects too.
    const third = proxyFetch("http://169.254.169.254/");
    (await next).fail("blocked host: 169.254.169.254");
    await expect(third).rejects.toThrow("blocked host: 169.254.169.254");
  });

  test("an abort set before the call sends nothing", async () => {
    const c = new AbortController();
    c.abort();
    await expect(proxyFetch("http://localhost/", { signal: c.signal })).rejects.toMatchObject({ name: "AbortError", message: "Request aborted" });
    expect(bridge.calls).toEqual([]);
  });

  test("an abort while waiting for the headers rejects, closes the channel and ignores late records", async () => {
    receiver.a();
    const c = new AbortController();
    const pending = proxyFetch("http://localhost/", { signal: c.signal });
    const ex = await next;
    c.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request aborted" });
    expect(closedReported()).toEqual([channelOf(ex)]);
    ex.send(HEADERS);
    ex.send({ kind: "chunk", bytes: bytes("late") });
    ex.send({ kind: "error", message: "late" });
  });

  test("an abort or a cancel after the headers ends the body the same way", async () => {
    const c = new AbortController();
    const aborted = proxyFetch("http://localhost/", { signal: c.signal });
    const ex1 = await next;
    expectExchange();
    ex1.send(HEADERS);
    const res1 = await aborted;
    const read = res1.text();
    c.abort();
    await expect(read).rejects.toMatchObject({ name: "AbortError" });

    receiver.a();
    const cancelled = proxyFetch("http://localhost/");
    const ex2 = await next;
    ex2.send(HEADERS);
    const res2 = await cancelled;
    await res2.body?.cancel();
    expect(closedReported()).toEqual([channelOf(ex2)]);
    ex2.send({ kind: "chunk", bytes: bytes("late") });
  });
});
