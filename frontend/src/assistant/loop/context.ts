// What the assistant's tools may reach, supplied by the main window; inert until it registers.
// The tools themselves are given to the loop by whoever registers a tool set.
import type { ToolSet } from "ai";

export interface ToolContext {
  getCwd(): string | null;
  getWorkspaceRoot(): string | null;
  // The folders of the active space; reads outside all of them ask first.
  getSpaceRoots(): string[];
  getActiveFile(): string | null;
  getTerminalContext(): string | null;
  isActiveTerminalPrivate(): boolean;
  injectIntoActivePty(text: string): boolean;
  openPreview(url: string): void;
  // A coding agent in a tab of its own, owned by a chat session; its screen's redacted tail, and
  // text typed into it (false when its pane is gone).
  spawnAgent(o: { prompt: string; sessionId: string }): Promise<{ tabId: number; leafId: number } | null>;
  readAgentOutput(leafId: number): string | null;
  writeToAgent(leafId: number, text: string): boolean;
  readCache: Map<string, ReadCacheEntry>;
  getSessionId(): string | null;
}

// What a file read answered: its size and text hash, and the call whose result shows the text
// (none when the model wrote the whole text itself). `whole`: the model was shown the file as an
// unpaged read shows it, not only a window of it.
export interface ReadCacheEntry {
  size: number;
  hash: number;
  readCallId?: string;
  whole?: boolean;
}

export type WindowContext = Omit<ToolContext, "readCache" | "getSessionId">;

const inert: WindowContext = {
  getCwd: () => null,
  getWorkspaceRoot: () => null,
  getSpaceRoots: () => [],
  getActiveFile: () => null,
  getTerminalContext: () => null,
  isActiveTerminalPrivate: () => false,
  injectIntoActivePty: () => false,
  openPreview: () => {},
  spawnAgent: async () => null,
  readAgentOutput: () => null,
  writeToAgent: () => false,
};

let windowContext: WindowContext = inert;
export const setWindowContext = (c: Partial<WindowContext> | null) => {
  windowContext = c ? { ...inert, ...c } : inert;
};
export const liveContext = () => windowContext;

const readCaches = new Map<string, ToolContext["readCache"]>();

export function toolContextFor(sessionId: string): ToolContext {
  let readCache = readCaches.get(sessionId);
  if (!readCache) readCaches.set(sessionId, (readCache = new Map()));
  return { ...windowContext, readCache, getSessionId: () => sessionId };
}

// Reads whose results compaction elided: the model no longer sees those texts, so a re-read
// must answer them again rather than "unchanged".
export function forgetElidedReads(sessionId: string, callIds: ReadonlySet<string>): void {
  const cache = readCaches.get(sessionId);
  if (!cache) return;
  for (const [path, e] of cache) if (e.readCallId && callIds.has(e.readCallId)) cache.delete(path);
}

export const forgetToolContext = (sessionId: string) => readCaches.delete(sessionId);

type ToolFactory = (ctx: ToolContext) => ToolSet;
let toolFactory: ToolFactory = () => ({});

// The tool set every turn is given; answers the undo.
export function registerAssistantTools(f: ToolFactory): () => void {
  toolFactory = f;
  return () => {
    if (toolFactory === f) toolFactory = () => ({});
  };
}
export const toolsFor = (ctx: ToolContext) => toolFactory(ctx);
