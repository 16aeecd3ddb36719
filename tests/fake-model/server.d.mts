// Types of the fake model server, for the front end's TypeScript tests.
import type { IncomingHttpHeaders } from "node:http";

export interface FakeToolCall {
  id?: string;
  name: string;
  arguments?: unknown;
}

export interface FakeReply {
  text?: string | string[];
  reasoning?: string | string[];
  toolCalls?: FakeToolCall[];
  // Counts reported after the last frame; false reports none.
  usage?: { prompt_tokens?: number; completion_tokens?: number; cached_tokens?: number } | false;
  finishReason?: string;
  model?: string;
  // Pause between stream frames (bounded).
  delayMs?: number;
  // Headers wait for release() (bounded).
  holdHeaders?: boolean;
  // The connection is cut after this many frames.
  dropAfter?: number;
  error?: { status?: number; body?: unknown; headers?: Record<string, string> };
}

export interface FakePart {
  name: string;
  filename: string | null;
  type: string | null;
  data: Buffer;
}

export interface FakeRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  raw: Buffer;
  text: string;
  json: any;
  parts: FakePart[] | null;
  aborted: boolean;
  finished: boolean;
}

export declare class FakeModel {
  url: string;
  baseURL: string;
  requests: FakeRequest[];
  models: string[];
  defaultReply: FakeReply;
  queue(...replies: FakeReply[]): this;
  queueTranscript(...texts: string[]): this;
  release(): void;
  chatRequests(): FakeRequest[];
  waitFor<T>(pred: (s: FakeModel) => T, o?: { timeout?: number }): Promise<T>;
  waitForRequests(n: number, o?: { timeout?: number }): Promise<FakeRequest>;
  close(): Promise<void>;
}

export declare function parseMultipart(body: Buffer, contentType: string | undefined): FakePart[];
export declare function startFakeModel(o?: { host?: string }): Promise<FakeModel>;
