// In-memory stand-ins for the shell's store and event plugins on top of the memory bridge: store
// files are plain maps, and an emitted event comes back to this page like a broadcast does.
import { receiver } from "../src/frame/bridge";
import { installMemoryBridge, type MemoryBridge } from "./memory-bridge";

export interface FakeShell {
  bridge: MemoryBridge;
  files: Map<string, Map<string, unknown>>;
  emitted: { event: string; payload: unknown }[];
}

export function installFakeShell(seed: Record<string, Record<string, unknown>> = {}): FakeShell {
  const bridge = installMemoryBridge();
  const files = new Map<string, Map<string, unknown>>();
  for (const [name, entries] of Object.entries(seed)) files.set(name, new Map(Object.entries(entries)));
  const byRid: Map<string, unknown>[] = [];
  const emitted: FakeShell["emitted"] = [];
  const file = (args: Record<string, unknown> | null) => {
    const f = byRid[args?.rid as number];
    if (!f) throw "store not found";
    return f as Map<string, unknown>;
  };
  bridge
    .on("plugin:store|load", (c) => {
      const path = c.args?.path as string;
      let f = files.get(path);
      if (!f) {
        f = new Map();
        files.set(path, f);
      }
      byRid.push(f);
      return byRid.length - 1;
    })
    .on("plugin:store|get", (c) => {
      const f = file(c.args);
      const key = c.args?.key as string;
      return f.has(key) ? [f.get(key), true] : [null, false];
    })
    .on("plugin:store|set", (c) => {
      file(c.args).set(c.args?.key as string, structuredClone(c.args?.value));
      return null;
    })
    .on("plugin:store|delete", (c) => file(c.args).delete(c.args?.key as string))
    .on("plugin:store|entries", (c) => [...file(c.args).entries()].map(([k, v]) => [k, structuredClone(v)]))
    .on("plugin:store|save", () => null)
    .on("plugin:event|emit", (c) => {
      const event = c.args?.event as string;
      emitted.push({ event, payload: c.args?.payload });
      queueMicrotask(() => receiver.e(event, c.args?.payload));
      return null;
    });
  return { bridge, files, emitted };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

// Polls a condition of the page's own state until it holds.
export async function until<T>(pred: () => T, timeout = 4000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const v = pred();
    if (v) return v;
    if (Date.now() > end) throw new Error("condition not reached");
    await new Promise((r) => setTimeout(r, 5));
  }
}
