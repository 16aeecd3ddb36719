// An in-page language server for the session and client tests: it speaks JSON-RPC through the
// transport interface, answers `initialize` with the capabilities it is given, records what it
// receives, and can answer requests from a table or exit like a crashed process.
import type { ExitRecord } from "../../src/lsp/transport";
import type { LspEnv, SessionTransport } from "../../src/lsp/sessions";

export interface Msg {
  id?: number;
  method?: string;
  params?: any;
}

export class FakeServer implements SessionTransport {
  readonly received: Msg[] = [];
  answers: Record<string, (params: any) => unknown> = {};
  // How `initialize` is met: answered, answered with an error, or never.
  initialize: "answer" | "error" | "silent" = "answer";
  closed = false;
  private listener: ((text: string) => void) | null = null;
  private exitFn: ((e: ExitRecord) => void) | null = null;
  onError: (e: unknown) => void = () => {};

  constructor(
    readonly root: string,
    private readonly capabilities: object,
  ) {}

  send(text: string): void {
    const m = JSON.parse(text) as Msg;
    this.received.push(m);
    if (m.id === undefined || !m.method) return;
    if (m.method === "initialize") {
      if (this.initialize === "answer") this.reply(m.id, { capabilities: this.capabilities });
      else if (this.initialize === "error") this.fail(m.id, "initialize: no compilation database");
      return;
    }
    const a = this.answers[m.method];
    if (a) this.reply(m.id, a(m.params));
    else if (m.method === "shutdown") this.reply(m.id, null);
  }
  subscribe(fn: (text: string) => void): void {
    this.listener = fn;
  }
  onExit(fn: (e: ExitRecord) => void): void {
    this.exitFn = fn;
  }
  close(): void {
    this.closed = true;
  }

  reply(id: number, result: unknown): void {
    queueMicrotask(() => this.listener?.(JSON.stringify({ jsonrpc: "2.0", id, result })));
  }
  fail(id: number, message: string): void {
    queueMicrotask(() => this.listener?.(JSON.stringify({ jsonrpc: "2.0", id, error: { code: -32603, message } })));
  }
  notify(method: string, params: unknown): void {
    this.listener?.(JSON.stringify({ jsonrpc: "2.0", method, params }));
  }
  exit(e: Partial<ExitRecord> = {}): void {
    this.exitFn?.({ code: 1, stderrTail: "", reason: null, ...e });
  }
  methods(): string[] {
    return this.received.map((m) => m.method ?? "");
  }
  last(method: string): Msg | undefined {
    return this.received.filter((m) => m.method === method).at(-1);
  }
}

// An environment with every command found and the folder of the file as its root. Every folder
// is agreed to unless `ctl.ask` is set: then each question is recorded and answered by it.
export function fakeEnv(capabilities: object = {}) {
  const servers: FakeServer[] = [];
  const activation: Record<string, "enabled" | "dismissed"> = { clangd: "enabled" };
  const ctl = {
    ask: null as null | ((command: string, root: string) => Promise<boolean>),
    asked: [] as string[],
    trusted: new Set<string>(),
    // What each server started from now on does with `initialize`.
    initialize: "answer" as FakeServer["initialize"],
  };
  const env: LspEnv = {
    trusted: (command, root) => !ctl.ask || ctl.trusted.has(`${command} ${root}`),
    ask: (command, root) => {
      ctl.asked.push(`${command} ${root}`);
      return ctl.ask ? ctl.ask(command, root) : Promise.resolve(true);
    },
    trust: (command, root) => void ctl.trusted.add(`${command} ${root}`),
    local: () => true,
    activation: () => activation,
    custom: () => [],
    detect: async (c) => `/usr/bin/${c}`,
    resolveRoot: async (path) => path.slice(0, path.lastIndexOf("/")),
    hostPid: async () => 4242,
    spawn: async (o) => {
      const s = new FakeServer(o.root, capabilities);
      s.initialize = ctl.initialize;
      servers.push(s);
      return s;
    },
  };
  return { env, servers, activation, ctl };
}

export const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};
