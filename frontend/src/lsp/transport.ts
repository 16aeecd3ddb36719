// One language server through the back end: spawned with two channels, messages sent with
// `lsp_send`, killed with `lsp_kill`. The server's own requests are answered here.
import { Channel } from "../frame/bridge";
import { lspKill, lspSend, lspSpawn } from "../frame/calls";
import type { Wire } from "./client";

export interface ExitRecord {
  code: number | null;
  stderrTail: string;
  reason: string | null;
}

export interface SpawnOptions {
  command: string;
  args: string[];
  env?: Record<string, string> | null;
  root: string;
  maxRssMb?: number | null;
}

const decoder = new TextDecoder();
const asText = (m: unknown) => (typeof m === "string" ? m : m instanceof Uint8Array ? decoder.decode(m) : decoder.decode(new Uint8Array(m as ArrayBuffer)));

// The answer to a request that the server sends us.
export function answerServerRequest(msg: { id: unknown; method: string; params?: unknown }): unknown {
  switch (msg.method) {
    case "workspace/configuration": {
      const items = (msg.params as { items?: unknown[] } | undefined)?.items ?? [];
      return { jsonrpc: "2.0", id: msg.id, result: items.map(() => null) };
    }
    case "window/workDoneProgress/create":
    case "client/registerCapability":
    case "client/unregisterCapability":
    case "window/showMessageRequest":
    case "workspace/workspaceFolders":
      return { jsonrpc: "2.0", id: msg.id, result: null };
    default:
      return { jsonrpc: "2.0", id: msg.id, error: { code: -32601, message: `unhandled method ${msg.method}` } };
  }
}

export class Transport implements Wire {
  private id: number | null = null;
  private queue: string[] = [];
  private listener: ((text: string) => void) | null = null;
  private exitListener: ((e: ExitRecord) => void) | null = null;
  exit: ExitRecord | null = null;
  private killed = false;
  onError: (e: unknown) => void = () => {};

  async start(o: SpawnOptions): Promise<void> {
    const onMessage = new Channel<unknown>((m) => this.incoming(asText(m)));
    const onExit = new Channel<unknown>((e) => {
      const r = (e ?? {}) as Partial<ExitRecord>;
      this.exit = { code: r.code ?? null, stderrTail: r.stderrTail ?? "", reason: r.reason ?? null };
      this.exitListener?.(this.exit);
    });
    this.id = await lspSpawn({ ...o, onMessage, onExit });
  }

  private incoming(text: string): void {
    let msg: { id?: unknown; method?: unknown } | null = null;
    try {
      msg = JSON.parse(text);
    } catch {
      msg = null;
    }
    if (msg && msg.id !== undefined && msg.id !== null && typeof msg.method === "string") {
      this.send(JSON.stringify(answerServerRequest(msg as { id: unknown; method: string })));
    }
    if (this.listener) this.listener(text);
    else this.queue.push(text);
  }

  subscribe(onMessage: (text: string) => void): void {
    this.listener = onMessage;
    for (const m of this.queue.splice(0)) onMessage(m);
  }

  onExit(fn: (e: ExitRecord) => void): void {
    this.exitListener = fn;
    if (this.exit) fn(this.exit);
  }

  send(text: string): void {
    if (this.id === null || this.killed || this.exit) return;
    lspSend(this.id, text).catch((e) => this.onError(e));
  }

  close(): void {
    if (this.id === null || this.killed || this.exit) return;
    this.killed = true;
    lspKill(this.id).catch(() => {});
  }
}
