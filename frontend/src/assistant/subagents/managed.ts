// The coding agents the assistant drives, one record per terminal pane. Memory only: a reload
// forgets them.
import { create } from "zustand";

export type ManagedPhase = "spawning" | "working" | "reviewing";

export interface ManagedAgent {
  leafId: number;
  tabId: number;
  sessionId: string;
  task: string;
  cwd: string | null;
  rounds: number;
  maxRounds: number;
  phase: ManagedPhase;
  reviewedAtRound: number;
  pendingReview: boolean;
}

export const MAX_ROUNDS = 3;

export const managedAgentsStore = create<{ agents: Map<number, ManagedAgent> }>(() => ({ agents: new Map() }));

function update(leafId: number, patch: (a: ManagedAgent) => Partial<ManagedAgent> | null): void {
  const a = managedAgentsStore.getState().agents.get(leafId);
  if (!a) return;
  const p = patch(a);
  if (!p) return;
  const next = new Map(managedAgentsStore.getState().agents);
  next.set(leafId, { ...a, ...p });
  managedAgentsStore.setState({ agents: next });
}

// Every line break with the white space around it becomes one space.
export const oneLine = (text: string) => text.replace(/\s*[\r\n]+\s*/g, " ").trim();

export function registerManaged(r: { leafId: number; tabId: number; sessionId: string; task: string; cwd: string | null }): void {
  const next = new Map(managedAgentsStore.getState().agents);
  next.set(r.leafId, { ...r, rounds: 0, maxRounds: MAX_ROUNDS, phase: "spawning", reviewedAtRound: -1, pendingReview: false });
  managedAgentsStore.setState({ agents: next });
}

export const setManagedPhase = (leafId: number, phase: ManagedPhase) => update(leafId, (a) => (a.phase === phase ? null : { phase }));
export const markReviewed = (leafId: number) => update(leafId, (a) => ({ reviewedAtRound: a.rounds, pendingReview: false }));
export const setPendingReview = (leafId: number, pendingReview: boolean) => update(leafId, () => ({ pendingReview }));
export const bumpRound = (leafId: number) => update(leafId, (a) => ({ rounds: a.rounds + 1, phase: "working" }));

export function removeManaged(leafId: number): void {
  if (!managedAgentsStore.getState().agents.has(leafId)) return;
  const next = new Map(managedAgentsStore.getState().agents);
  next.delete(leafId);
  managedAgentsStore.setState({ agents: next });
}

export const managedByLeaf = (leafId: number) => managedAgentsStore.getState().agents.get(leafId) ?? null;

export function managedBySession(sessionId: string): ManagedAgent | null {
  for (const a of managedAgentsStore.getState().agents.values()) if (a.sessionId === sessionId) return a;
  return null;
}

export const resetManagedForTests = () => managedAgentsStore.setState({ agents: new Map() });
