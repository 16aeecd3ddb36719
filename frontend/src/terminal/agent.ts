// The coding-agent phase of each terminal session, kept from the back end's "vorn:agent-signal".
import { listen } from "../frame/bridge";
import { clock } from "../lib/clock";

export type AgentPhase = "working" | "attention" | "finished" | "idle";

export interface AgentSignal {
  id: number;
  kind: string;
  agent?: string | null;
}

type Listener = () => void;

class AgentPhaseStore {
  readonly phases = new Map<number, AgentPhase>();
  readonly agents = new Map<number, string>();
  private listeners = new Set<Listener>();

  setPhase(id: number, phase: AgentPhase): void {
    this.phases.set(id, phase);
    this.changed();
  }
  setAgent(id: number, agent: string): void {
    this.agents.set(id, agent);
    this.changed();
  }
  clear(id: number): void {
    const had = this.phases.delete(id) || this.agents.delete(id);
    this.agents.delete(id);
    if (had) this.changed();
  }
  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }
}

export const agentPhaseStore = new AgentPhaseStore();

const FINISHED_TO_IDLE_MS = 6000;
const idleTimers = new Map<number, () => void>();
let onExited: (sessionId: number) => void = () => {};

// The terminal view runs its hidden-release test when an agent exits.
export function setAgentExitHandler(fn: (sessionId: number) => void): void {
  onExited = fn;
}

export function applyAgentSignal(signal: AgentSignal): void {
  const { id, kind } = signal;
  let phase: AgentPhase | "exited";
  if (kind === "started" || kind === "working") phase = "working";
  else if (kind === "attention" || kind === "finished" || kind === "exited") phase = kind;
  else return;
  const pending = idleTimers.get(id);
  if (pending !== undefined) {
    pending();
    idleTimers.delete(id);
  }
  if (phase === "exited") {
    agentPhaseStore.clear(id);
    onExited(id);
    return;
  }
  if (signal.agent) agentPhaseStore.setAgent(id, signal.agent);
  agentPhaseStore.setPhase(id, phase);
  if (phase === "finished") {
    idleTimers.set(
      id,
      clock.after(FINISHED_TO_IDLE_MS, () => {
        idleTimers.delete(id);
        if (agentPhaseStore.phases.get(id) === "finished") agentPhaseStore.setPhase(id, "idle");
      }),
    );
  }
}

let listening: Promise<unknown> | null = null;

// Registered once per window.
export function listenAgentSignals(): void {
  listening ??= listen<AgentSignal>("vorn:agent-signal", (e) => applyAgentSignal(e.payload)).catch((err) => {
    listening = null;
    console.error("[vorn] agent signal listener failed:", err);
  });
}

export type TabAgentSummary = { state: "attention" } | { state: "working"; agent: string | null } | { state: "finished" };

// The state a tab shows for the sessions of its panes; private tabs show none.
export function tabAgentSummary(sessionIds: (number | null)[], isPrivate = false): TabAgentSummary | null {
  if (isPrivate) return null;
  const ids = sessionIds.filter((x): x is number => x !== null);
  if (ids.some((id) => agentPhaseStore.phases.get(id) === "attention")) return { state: "attention" };
  const working = ids.find((id) => agentPhaseStore.phases.get(id) === "working");
  if (working !== undefined) return { state: "working", agent: agentPhaseStore.agents.get(working) ?? null };
  if (ids.some((id) => agentPhaseStore.phases.get(id) === "finished")) return { state: "finished" };
  return null;
}
