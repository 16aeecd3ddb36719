// JSON-RPC 2.0 with one language server: numbered requests with time limits, notifications, the
// initialize exchange and the documents attached to it.
import { clock } from "../lib/clock";

export const REQUEST_TIMEOUT = 10000;
export const INITIALIZE_TIMEOUT = 30000;

// What a client needs of its session's transport.
export interface Wire {
  send(text: string): void;
  // Every message from the server (after the transport answered the server's own requests).
  subscribe(onMessage: (text: string) => void): void;
}

interface Pending {
  method: string;
  resolve(v: unknown): void;
  reject(e: Error): void;
  cancel(): void;
}

// The server capabilities this client looks at.
export interface ServerCapabilities {
  hoverProvider?: unknown;
  completionProvider?: { triggerCharacters?: string[]; resolveProvider?: boolean };
  definitionProvider?: unknown;
  typeDefinitionProvider?: unknown;
  referencesProvider?: unknown;
  renameProvider?: boolean | { prepareProvider?: boolean };
  documentFormattingProvider?: unknown;
  documentHighlightProvider?: unknown;
  signatureHelpProvider?: { triggerCharacters?: string[] };
  [k: string]: unknown;
}

export interface ClientOptions {
  rootUri: string;
  workspaceFolders: { uri: string; name: string }[];
  initializationOptions?: unknown;
  processId: number | null;
}

type Handler = (params: unknown) => void;

export class LspClient {
  private nextId = 0;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<Handler>>();
  capabilities: ServerCapabilities = {};
  ready = false;
  private closed = false;
  private readyWaiters: { resolve(): void; reject(e: Error): void }[] = [];
  onError: (e: unknown) => void = () => {};

  constructor(private readonly wire: Wire) {
    wire.subscribe((text) => this.receive(text));
  }

  private receive(text: string): void {
    let msg: { id?: unknown; method?: string; params?: unknown; result?: unknown; error?: { message?: string } };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof msg.id === "number" && !msg.method && this.pending.has(msg.id)) {
      const p = this.pending.get(msg.id) as Pending;
      this.pending.delete(msg.id);
      p.cancel();
      if (msg.error) p.reject(new Error(msg.error.message || "JSON-RPC error"));
      else p.resolve(msg.result ?? null);
      return;
    }
    if (typeof msg.method === "string") for (const h of this.handlers.get(msg.method) ?? []) h(msg.params);
  }

  on(method: string, h: Handler): () => void {
    let set = this.handlers.get(method);
    if (!set) this.handlers.set(method, (set = new Set()));
    set.add(h);
    return () => set.delete(h);
  }

  request<T = unknown>(method: string, params: unknown, timeout = REQUEST_TIMEOUT): Promise<T> {
    if (this.closed) return Promise.reject(new Error("Client closed"));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const cancel = clock.after(timeout, () => {
        if (!this.pending.delete(id)) return;
        reject(new Error(`Request ${method} timed out`));
      });
      this.pending.set(id, { method, resolve: resolve as (v: unknown) => void, reject, cancel });
      this.write({ jsonrpc: "2.0", id, method, params });
    });
  }

  notify(method: string, params: unknown): void {
    if (!this.closed) this.write({ jsonrpc: "2.0", method, params });
  }

  private write(msg: unknown): void {
    try {
      this.wire.send(JSON.stringify(msg));
    } catch (e) {
      this.onError(e);
    }
  }

  async initialize(o: ClientOptions): Promise<void> {
    const result = await this.request<{ capabilities?: ServerCapabilities }>("initialize", initializeParams(o), INITIALIZE_TIMEOUT);
    this.capabilities = result?.capabilities ?? {};
    this.notify("initialized", {});
    this.ready = true;
    for (const w of this.readyWaiters.splice(0)) w.resolve();
  }

  // Resolves once initialised; fails when the client closes first.
  whenReady(): Promise<void> {
    if (this.ready) return Promise.resolve();
    if (this.closed) return Promise.reject(new Error("Client closed"));
    return new Promise((resolve, reject) => this.readyWaiters.push({ resolve, reject }));
  }

  // The client's own close, or the transport's ("Connection closed").
  close(reason = "Client closed"): void {
    if (this.closed) return;
    this.closed = true;
    this.ready = false;
    for (const p of this.pending.values()) {
      p.cancel();
      p.reject(new Error(reason));
    }
    this.pending.clear();
    for (const w of this.readyWaiters.splice(0)) w.reject(new Error(reason));
  }

  get isClosed(): boolean {
    return this.closed;
  }
}

const dyn = { dynamicRegistration: true };

export function initializeParams(o: ClientOptions): unknown {
  return {
    processId: o.processId,
    rootUri: o.rootUri,
    workspaceFolders: o.workspaceFolders,
    initializationOptions: o.initializationOptions ?? null,
    capabilities: {
      textDocument: {
        hover: { ...dyn, contentFormat: ["markdown", "plaintext"] },
        synchronization: { ...dyn, willSave: false, willSaveWaitUntil: false, didSave: false },
        completion: {
          ...dyn,
          completionItem: {
            snippetSupport: false,
            commitCharactersSupport: true,
            documentationFormat: ["markdown", "plaintext"],
            resolveSupport: { properties: ["detail", "documentation"] },
          },
          contextSupport: true,
        },
        signatureHelp: { ...dyn, signatureInformation: { documentationFormat: ["markdown", "plaintext"] } },
        declaration: { ...dyn, linkSupport: true },
        definition: { ...dyn, linkSupport: true },
        typeDefinition: { ...dyn, linkSupport: true },
        implementation: { ...dyn, linkSupport: true },
        documentHighlight: dyn,
        formatting: dyn,
        rangeFormatting: dyn,
        rename: { ...dyn, prepareSupport: true },
        publishDiagnostics: { relatedInformation: true },
        references: { dynamicRegistration: false },
      },
      workspace: { configuration: true, didChangeConfiguration: dyn, workspaceFolders: true },
    },
  };
}
