// A recording fake of an OpenAI-compatible model server on a loopback address, for the front end's tests and
// the end-to-end tests: scripted replies (streamed or whole: text, reasoning, tool calls, usage),
// the model list, a speech-to-text route of the local kind, faults (an error with a JSON body,
// headers held back, a connection dropped after k chunks), and a record of every request.
// Every wait it makes is bounded.
import { createServer } from "node:http";

const HOLD_LIMIT_MS = 15000;
const GAP_LIMIT_MS = 2000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const list = (v) => (v === undefined ? [] : Array.isArray(v) ? v : [v]);

// The parts of a multipart/form-data body: name, file name, type and bytes of each.
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? "");
  if (!m) return [];
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2); // after CRLF, before CRLF
    const split = chunk.indexOf("\r\n\r\n");
    const head = chunk.subarray(0, split).toString();
    const data = chunk.subarray(split + 4);
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? "";
    parts.push({
      name: /\bname="([^"]*)"/.exec(disp)?.[1] ?? "",
      filename: /\bfilename="([^"]*)"/.exec(disp)?.[1] ?? null,
      type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? null,
      data,
    });
    at = next;
  }
  return parts;
}

function chunkFrame(id, model, delta, finish = null) {
  return { id, object: "chat.completion.chunk", created: 1700000000, model, choices: [{ index: 0, delta, finish_reason: finish }] };
}

function usageRecord(u) {
  if (!u) return undefined;
  const prompt = u.prompt_tokens ?? 0;
  const completion = u.completion_tokens ?? 0;
  return {
    prompt_tokens: prompt,
    completion_tokens: completion,
    total_tokens: prompt + completion,
    ...(u.cached_tokens !== undefined ? { prompt_tokens_details: { cached_tokens: u.cached_tokens } } : {}),
  };
}

const toolArgs = (a) => (typeof a === "string" ? a : JSON.stringify(a ?? {}));

// The stream frames of one reply, in order.
function streamFrames(reply, id, model) {
  const frames = [chunkFrame(id, model, { role: "assistant", content: "" })];
  for (const r of list(reply.reasoning)) frames.push(chunkFrame(id, model, { reasoning_content: r }));
  for (const t of list(reply.text)) frames.push(chunkFrame(id, model, { content: t }));
  list(reply.toolCalls).forEach((c, index) => {
    frames.push(chunkFrame(id, model, { tool_calls: [{ index, id: c.id ?? `call_${index}`, type: "function", function: { name: c.name, arguments: "" } }] }));
    frames.push(chunkFrame(id, model, { tool_calls: [{ index, function: { arguments: toolArgs(c.arguments) } }] }));
  });
  const finish = reply.finishReason ?? (list(reply.toolCalls).length > 0 ? "tool_calls" : "stop");
  frames.push(chunkFrame(id, model, {}, finish));
  const usage = usageRecord(reply.usage === undefined ? { prompt_tokens: 10, completion_tokens: 5 } : reply.usage);
  if (usage) frames.push({ id, object: "chat.completion.chunk", created: 1700000000, model, choices: [], usage });
  return frames;
}

function wholeAnswer(reply, id, model) {
  const calls = list(reply.toolCalls);
  return {
    id,
    object: "chat.completion",
    created: 1700000000,
    model,
    choices: [
      {
        index: 0,
        message: {
          role: "assistant",
          content: list(reply.text).join("") || null,
          ...(reply.reasoning !== undefined ? { reasoning_content: list(reply.reasoning).join("") } : {}),
          ...(calls.length > 0
            ? { tool_calls: calls.map((c, i) => ({ id: c.id ?? `call_${i}`, type: "function", function: { name: c.name, arguments: toolArgs(c.arguments) } })) }
            : {}),
        },
        finish_reason: reply.finishReason ?? (calls.length > 0 ? "tool_calls" : "stop"),
      },
    ],
    usage: usageRecord(reply.usage === undefined ? { prompt_tokens: 10, completion_tokens: 5 } : reply.usage),
  };
}

export class FakeModel {
  constructor() {
    this.requests = [];
    this.replies = [];
    this.transcripts = [];
    this.models = ["fake-model"];
    this.defaultReply = { text: "ok" };
    this.holds = new Set();
    this.waiters = new Set();
    this.sockets = new Set();
    this.count = 0;
    this.server = createServer((req, res) => void this.handle(req, res));
    this.server.on("connection", (s) => {
      this.sockets.add(s);
      s.on("close", () => this.sockets.delete(s));
    });
  }

  async listen(host = "127.0.0.1") {
    await new Promise((ok, fail) => {
      this.server.once("error", fail);
      this.server.listen(0, host, ok);
    });
    this.url = `http://${host.includes(":") ? `[${host}]` : host}:${this.server.address().port}`;
    this.baseURL = `${this.url}/v1`;
    return this;
  }

  // Replies for the next chat requests, taken in order; once they run out, the default answers.
  queue(...replies) {
    this.replies.push(...replies);
    return this;
  }

  // Texts for the next transcription requests.
  queueTranscript(...texts) {
    this.transcripts.push(...texts);
    return this;
  }

  // Lets every reply that holds its headers go on.
  release() {
    for (const r of this.holds) r();
    this.holds.clear();
  }

  chatRequests() {
    return this.requests.filter((r) => r.path.endsWith("/chat/completions"));
  }

  changed() {
    for (const w of [...this.waiters]) w();
  }

  // Resolves once the predicate over the server holds; rejects after the limit.
  waitFor(pred, { timeout = 10000 } = {}) {
    return new Promise((ok, fail) => {
      const check = () => {
        let v;
        try {
          v = pred(this);
        } catch (e) {
          return done(() => fail(e));
        }
        if (v) done(() => ok(v));
      };
      const done = (f) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        f();
      };
      const timer = setTimeout(() => done(() => fail(new Error("fake model: timed out waiting"))), timeout);
      this.waiters.add(check);
      check();
    });
  }

  waitForRequests(n, o) {
    return this.waitFor((s) => s.requests.length >= n && s.requests[n - 1], o);
  }

  async close() {
    this.release();
    for (const s of this.sockets) s.destroy();
    await new Promise((r) => this.server.close(() => r()));
  }

  async handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks);
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const record = {
      method: req.method,
      path,
      headers: req.headers,
      raw,
      text: raw.toString("utf8"),
      json: null,
      parts: null,
      // The client went away before the answer was complete.
      aborted: false,
      finished: false,
    };
    try {
      record.json = raw.length > 0 && String(req.headers["content-type"] ?? "").includes("json") ? JSON.parse(record.text) : null;
    } catch {
      record.json = null;
    }
    res.on("close", () => {
      if (!res.writableFinished) record.aborted = true;
      record.finished = true;
      this.changed();
    });
    this.requests.push(record);
    this.changed();

    if (req.method === "GET" && path.endsWith("/models")) {
      return this.json(res, 200, { object: "list", data: this.models.map((id) => ({ id, object: "model", owned_by: "fake" })) });
    }
    if (req.method === "POST" && path.endsWith("/inference")) {
      record.parts = parseMultipart(raw, req.headers["content-type"]);
      const text = this.transcripts.shift() ?? "transcribed by the fake";
      const format = record.parts.find((p) => p.name === "response_format")?.data.toString();
      if (format === "text") {
        res.writeHead(200, { "content-type": "text/plain" });
        return res.end(text);
      }
      return this.json(res, 200, { text });
    }
    if (req.method === "POST" && path.endsWith("/chat/completions")) return this.chat(req, res, record);
    return this.json(res, 404, { error: { message: `no route ${req.method} ${path}`, type: "not_found" } });
  }

  json(res, status, value, headers = {}) {
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(typeof value === "string" ? value : JSON.stringify(value));
  }

  async chat(req, res, record) {
    const reply = this.replies.shift() ?? this.defaultReply;
    const model = reply.model ?? record.json?.model ?? "fake-model";
    const id = `chatcmpl-${++this.count}`;
    if (reply.holdHeaders) {
      await Promise.race([new Promise((r) => this.holds.add(r)), sleep(HOLD_LIMIT_MS)]);
      if (record.finished) return;
    }
    if (reply.error) {
      return this.json(res, reply.error.status ?? 500, reply.error.body ?? { error: { message: "fake failure" } }, reply.error.headers);
    }
    if (!record.json?.stream) return this.json(res, 200, wholeAnswer(reply, id, model));

    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache", connection: "keep-alive" });
    const frames = streamFrames(reply, id, model);
    const gap = Math.min(reply.delayMs ?? 0, GAP_LIMIT_MS);
    let sent = 0;
    for (const f of frames) {
      if (record.finished) return;
      if (reply.dropAfter !== undefined && sent >= reply.dropAfter) {
        req.socket.destroy();
        return;
      }
      res.write(`data: ${JSON.stringify(f)}\n\n`);
      sent++;
      if (gap > 0) await sleep(gap);
    }
    res.end("data: [DONE]\n\n");
  }
}

// On 127.0.0.1, or on another loopback address given (such as "::1").
export async function startFakeModel({ host } = {}) {
  return new FakeModel().listen(host);
}
