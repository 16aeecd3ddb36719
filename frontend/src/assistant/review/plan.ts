// The plan queue: while plan mode is on the mutating file tools queue their changes here, one item
// per path (a later change of a queued file folds into its item), and the person applies or
// discards them. Apply writes nothing over a file that changed on disk since it was queued unless
// the person says so; an item that was not applied stays, with why, for the person to decide.
import { create } from "zustand";

import { createDir, readFile, writeFile } from "../../frame/calls";
import { clock } from "../../lib/clock";
import { useChatStore } from "../chat/store";
import { withPathLock } from "../tools/lock";

export type PlanKind = "write_file" | "edit" | "multi_edit" | "create_directory";

export interface PlanItem {
  id: string;
  kind: PlanKind;
  path: string;
  originalContent: string;
  proposedContent: string;
  isNewFile: boolean;
  description?: string;
  // Why the last apply did not write it.
  error?: string;
}

export interface ApplyRecord {
  id: string;
  ok: boolean;
  error?: string;
}

export const CHANGED_ON_DISK = "changed on disk since queued";

export const usePlan = create<{ queue: PlanItem[]; applying: boolean }>(() => ({ queue: [], applying: false }));

let counter = 0;
const planId = () => `q-${clock.now().toString(36)}-${(++counter).toString(36)}`;

export const planActive = () => useChatStore.getState().planMode;

// The text a file has for the queue: its text, or "" when it is missing or not text.
export async function baselineText(path: string): Promise<{ text: string; missing: boolean }> {
  try {
    const r = await readFile(path);
    return { text: r.kind === "text" ? r.content : "", missing: false };
  } catch {
    return { text: "", missing: true };
  }
}

// What a queued file will hold once applied, when it is queued.
export const queuedText = (path: string): string | undefined =>
  usePlan.getState().queue.find((i) => i.path === path && i.kind !== "create_directory")?.proposedContent;

export function enqueue(item: Omit<PlanItem, "id">): string {
  const queue = usePlan.getState().queue;
  const dir = item.kind === "create_directory";
  const at = queue.findIndex((i) => i.path === item.path && (i.kind === "create_directory") === dir);
  if (at < 0) {
    const id = planId();
    usePlan.setState({ queue: [...queue, { ...item, id }] });
    return id;
  }
  // The first item keeps what the disk held; the newest change is what it will hold.
  const first = queue[at]!;
  const folded: PlanItem = { ...first, kind: item.kind, proposedContent: item.proposedContent };
  usePlan.setState({ queue: queue.map((i, n) => (n === at ? folded : i)) });
  return first.id;
}

export const removeOne = (id: string) => usePlan.setState((s) => ({ queue: s.queue.filter((i) => i.id !== id) }));
export const clearPlan = () => usePlan.setState({ queue: [] });

async function applyItem(item: PlanItem, overwrite = false): Promise<ApplyRecord> {
  try {
    if (item.kind === "create_directory") {
      await createDir(item.path);
      return { id: item.id, ok: true };
    }
    return await withPathLock(item.path, async () => {
      const now = overwrite ? null : await baselineText(item.path);
      if (now && now.text !== item.originalContent) {
        return { id: item.id, ok: false, error: CHANGED_ON_DISK };
      }
      await writeFile(item.path, item.proposedContent);
      return { id: item.id, ok: true };
    });
  } catch (e) {
    return { id: item.id, ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

// Applied items leave the queue; the others stay with their reason.
function settle(items: readonly PlanItem[], out: readonly ApplyRecord[]): void {
  const failed = new Map(out.filter((r) => !r.ok).map((r) => [r.id, r.error ?? "not applied"]));
  usePlan.setState((s) => ({
    applying: false,
    queue: s.queue.flatMap((i) => (!items.includes(i) ? [i] : failed.has(i.id) ? [{ ...i, error: failed.get(i.id) }] : [])),
  }));
}

// Writes the queue in order.
export async function applyAll(): Promise<ApplyRecord[]> {
  const items = usePlan.getState().queue;
  usePlan.setState({ applying: true });
  const out: ApplyRecord[] = [];
  try {
    for (const item of items) out.push(await applyItem(item));
  } finally {
    settle(items, out);
  }
  return out;
}

// Writes one item; `overwrite` writes it over a file that changed on disk since it was queued.
export async function applyOne(id: string, overwrite = false): Promise<ApplyRecord | null> {
  const item = usePlan.getState().queue.find((i) => i.id === id);
  if (!item) return null;
  usePlan.setState({ applying: true });
  let r: ApplyRecord = { id, ok: false };
  try {
    r = await applyItem(item, overwrite);
  } finally {
    settle([item], [r]);
  }
  return r;
}

// Plan mode switched off discards what it queued.
useChatStore.subscribe((s, prev) => {
  if (prev.planMode && !s.planMode) clearPlan();
});
