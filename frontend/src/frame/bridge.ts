// The bridge between a page and the back end: commands, channels and events.
//
// Commands go to the shell as script messages (its fast path), or are POSTed to
// ipc://localhost/<command>, always with the launch token that the shell gives the top document of
// each window. An answer is the command's JSON value; a failure rejects with the
// back end's text exactly as it was sent. Messages from the back end arrive through
// window.__VORN_RX__, which the shell calls with batches of channel messages and events.

export interface OsValues {
  platform: string;
  os_type: string;
  family: string;
  arch: string;
  version: string;
  locale: string | null;
  exe_extension: string;
  eol: string;
}

export interface ShellValues {
  token: string;
  label: string;
  os?: OsValues;
  updater?: { install: boolean };
}

interface Receiver {
  c(id: number, base64: string): void;
  // The same bytes, copied out of the ring the shell shares with the page.
  b(id: number, bytes: Uint8Array): void;
  j(id: number, value: unknown): void;
  e(event: string, payload: unknown): void;
  // Acknowledgements of channel bytes taken in, as "id n,id n" (empty when there are none).
  a(): string;
  // The same, once there are some.
  w(): Promise<string>;
}

declare global {
  interface Window {
    __VORN__?: ShellValues;
    __VORN_RX__?: Receiver;
  }
}

// How calls reach the back end. The page uses the shell's IPC scheme; tests install an in-memory one.
export interface Transport {
  // Resolves with the answer's JSON value; rejects with the failure text.
  post(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
}

// The shell's values, present only in the top document of one of the program's windows.
export function shellValues(): ShellValues | undefined {
  if (typeof window === "undefined" || window.top !== window) return undefined;
  return window.__VORN__;
}

// True when this document is a framed copy or not a page of the program: it must stay inert.
export function isInert(): boolean {
  return !shellValues() && !installed;
}

class SchemeTransport implements Transport {
  constructor(private readonly token: string) {}

  async post(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    // Bodies go as typed arrays, never as Blob (reading a Blob body crashes some web views).
    const res = await fetch(`ipc://localhost/${encodeURIComponent(command)}`, {
      method: "POST",
      body: body as BufferSource,
      headers: { ...headers, "x-vorn-token": this.token },
    });
    const text = await res.text();
    if (!res.ok) throw text;
    return text.length === 0 ? null : JSON.parse(text);
  }
}

interface MessageHandler {
  postMessage(message: unknown): Promise<string>;
}

const decoder = new TextDecoder();

// The fast path: script messages answered by the shell with "1" + JSON or "0" + the failure text.
class MessageTransport implements Transport {
  constructor(
    private readonly token: string,
    private readonly handler: MessageHandler,
  ) {}

  async post(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    const { "content-type": type, ...named } = headers;
    // Typed arrays do not cross as bytes: a raw body goes as Base64 after its headers.
    const message =
      type === "application/json"
        ? [this.token, command, decoder.decode(body)]
        : [this.token, command, null, named, encodeBase64(body)];
    let answer: string;
    try {
      answer = await this.handler.postMessage(message);
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
    if (answer[0] !== "1") throw answer.slice(1);
    return answer.length === 1 ? null : JSON.parse(answer.slice(1));
  }
}

function messageHandler(): MessageHandler | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: { vorn?: MessageHandler } } };
  return w.webkit?.messageHandlers?.vorn;
}

let installed: Transport | null = null;

// Tests (and only tests) replace the transport.
export function setTransport(t: Transport | null): void {
  installed = t;
}

function transport(): Transport {
  if (installed) return installed;
  const values = shellValues();
  if (!values) return inertTransport;
  const handler = messageHandler();
  installed = handler ? new MessageTransport(values.token, handler) : new SchemeTransport(values.token);
  return installed;
}

const inertTransport: Transport = {
  post: () => Promise.reject("not a page of this program"),
};

const encoder = new TextEncoder();

// Channels serialise to their id form wherever they sit in the arguments.
function encodeArgs(args: Record<string, unknown>): Uint8Array {
  return encoder.encode(JSON.stringify(args, (_key, value) => (value instanceof Channel ? value.toJSON() : value)));
}

// Calls a back-end command with named arguments.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().post(command, encodeArgs(args), { "content-type": "application/json" }) as Promise<T>;
}

// Calls a command whose payload is raw bytes, with its named values in request headers.
export function invokeRaw<T = unknown>(
  command: string,
  body: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  return transport().post(command, body, { ...headers, "content-type": "application/octet-stream" }) as Promise<T>;
}

// ---- channels

const channels = new Map<number, Channel<never>>();

function freshChannelId(): number {
  for (;;) {
    const id = (crypto.getRandomValues(new Uint32Array(1))[0] ?? 0) >>> 0;
    if (id !== 0 && !channels.has(id)) return id;
  }
}

// Bytes of each channel that the page has taken in and not yet told the shell of. The shell holds a
// byte channel's sender back while a window of its bytes is unacknowledged.
const acks = new Map<number, number>();
// Channels the page closed since it last said: their senders stop ("id c").
const closedIds = new Set<number>();
let ackWaiter: ((text: string) => void) | null = null;

function wakeWaiter(): void {
  const w = ackWaiter;
  if (w) {
    ackWaiter = null;
    w(takeAcks());
  }
}

function acknowledge(id: number, n: number): void {
  if (n <= 0) return;
  acks.set(id, (acks.get(id) ?? 0) + n);
  wakeWaiter();
}

function takeAcks(): string {
  if (acks.size === 0 && closedIds.size === 0) return "";
  const text = [...[...acks].map(([id, n]) => `${id} ${n}`), ...[...closedIds].map((id) => `${id} c`)].join(",");
  acks.clear();
  closedIds.clear();
  return text;
}

export interface ChannelOptions {
  // The receiver calls consumed() once it has taken in each byte message (a terminal: once parsed),
  // so a fast producer is paced by the page. Otherwise bytes count as taken in on arrival.
  paced?: boolean;
}

// A callback channel handed to a command as an argument. Byte channels deliver Uint8Array chunks,
// others the JSON values the back end sends, in order. A channel dies with its page.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private closed = false;
  private readonly paced: boolean;
  private outstanding = 0;

  constructor(onmessage?: (message: T) => void, options: ChannelOptions = {}) {
    this.id = freshChannelId();
    this.onmessage = onmessage ?? (() => {});
    this.paced = options.paced ?? false;
    channels.set(this.id, this as Channel<never>);
  }

  // Later messages are dropped, and the back end is told with the next acknowledgements.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    channels.delete(this.id);
    closedIds.add(this.id);
    acknowledge(this.id, this.outstanding);
    this.outstanding = 0;
    wakeWaiter();
  }

  get isClosed(): boolean {
    return this.closed;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  deliver(message: T): void {
    if (!this.closed) this.onmessage(message);
  }

  deliverBytes(bytes: Uint8Array): void {
    if (this.closed) return acknowledge(this.id, bytes.length);
    if (this.paced) this.outstanding += bytes.length;
    try {
      this.onmessage(bytes as T);
    } finally {
      if (!this.paced) acknowledge(this.id, bytes.length);
    }
  }

  // A paced receiver has taken in n bytes.
  consumed(n: number): void {
    if (this.closed) return;
    const m = Math.min(n, this.outstanding);
    this.outstanding -= m;
    acknowledge(this.id, m);
  }
}

export function encodeBase64(b: Uint8Array): string {
  const native = (b as unknown as { toBase64?: () => string }).toBase64;
  if (native) return native.call(b);
  let bin = "";
  for (let i = 0; i < b.length; i += 0x8000) bin += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(bin);
}

function decodeBase64(s: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (native) return native(s);
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- events

export interface Event<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Set<EventHandler<unknown>>>();

// Listens for an event from the back end or another window. The back end is told once per event
// name, so it delivers only what some handler of this page waits for.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = listeners.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler as EventHandler<unknown>);
  if (first) await invoke("plugin:event|listen", { event });
  return () => {
    const s = listeners.get(event);
    if (!s || !s.delete(handler as EventHandler<unknown>)) return;
    if (s.size === 0) {
      listeners.delete(event);
      invoke("plugin:event|unlisten", { event }).catch(() => {});
    }
  };
}

export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

// Broadcasts an event to every window.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// Sends an event to the windows with the given label.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

function dispatch(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event, payload });
    } catch (e) {
      console.error("[vorn] event handler failed:", event, e);
    }
  }
}

// The receiving end the shell calls. Exposed for the in-memory bridge of the tests as well.
// Each message is delivered on its own: one failing handler must not lose the rest of a batch.
function receiveBytes(id: number, bytes: Uint8Array): void {
  const ch = channels.get(id);
  if (!ch) return acknowledge(id, bytes.length);
  try {
    ch.deliverBytes(bytes);
  } catch (e) {
    console.error("[vorn] channel handler failed:", e);
  }
}

export const receiver: Receiver = {
  c(id, base64) {
    receiveBytes(id, decodeBase64(base64));
  },
  b: receiveBytes,
  j(id, value) {
    try {
      channels.get(id)?.deliver(value as never);
    } catch (e) {
      console.error("[vorn] channel handler failed:", e);
    }
  },
  e(event, payload) {
    dispatch(event, payload);
  },
  a: takeAcks,
  w() {
    const text = takeAcks();
    if (text !== "") return Promise.resolve(text);
    // One poll at a time: a newer one takes over, the older answers empty.
    ackWaiter?.("");
    return new Promise((r) => (ackWaiter = r));
  },
};

if (typeof window !== "undefined" && window.top === window) window.__VORN_RX__ = receiver;
