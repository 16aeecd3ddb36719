// An in-memory bridge for tests: records every call and answers from a table of handlers.
import { setTransport, type Transport } from "../src/frame/bridge";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | null; // JSON calls
  body: Uint8Array; // as sent
  headers: Record<string, string>;
}

export type Handler = (call: RecordedCall) => unknown;

export class MemoryBridge implements Transport {
  readonly calls: RecordedCall[] = [];
  private handlers = new Map<string, Handler>();

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async post(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    const json = headers["content-type"] === "application/json";
    const call: RecordedCall = {
      command,
      args: json ? JSON.parse(new TextDecoder().decode(body)) : null,
      body: body.slice(),
      headers,
    };
    this.calls.push(call);
    const h = this.handlers.get(command);
    return h ? h(call) : null;
  }

  last(): RecordedCall {
    const c = this.calls.at(-1);
    if (!c) throw new Error("no call recorded");
    return c;
  }
}

export function installMemoryBridge(): MemoryBridge {
  const bridge = new MemoryBridge();
  setTransport(bridge);
  return bridge;
}
