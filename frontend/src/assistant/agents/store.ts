// What the agent centre tracks: coding agents running in terminal panes, the built-in assistant's
// state, and the recent notifications. Kept in memory for the window's life.
import { create } from "zustand";

import { clock } from "../../lib/clock";

export type SessionStatus = "working" | "waiting";

export interface AgentSession {
  leafId: number;
  tabId: number;
  agent: string;
  status: SessionStatus;
  startedAt: number;
  lastActivityAt: number;
  attentionSince: number | null;
}

export interface LocalAgent {
  agent: string;
  status: SessionStatus;
}

export type NotificationKind = "attention" | "finished" | "error";

export interface AgentNotification {
  id: string;
  source: "terminal" | "local";
  agent: string;
  kind: NotificationKind;
  tabId: number | null;
  leafId: number | null;
  at: number;
  read: boolean;
}

export type NewNotification = Omit<AgentNotification, "id" | "at" | "read">;

export interface AgentCentreState {
  sessions: Map<number, AgentSession>;
  localAgent: LocalAgent | null;
  notifications: AgentNotification[];
}

export const MAX_NOTIFICATIONS = 50;

export const agentCentreStore = create<AgentCentreState>(() => ({ sessions: new Map(), localAgent: null, notifications: [] }));

const set = agentCentreStore.setState;
const state = agentCentreStore.getState;
let counter = 0;

function withSessions(fn: (m: Map<number, AgentSession>) => void): void {
  const next = new Map(state().sessions);
  fn(next);
  set({ sessions: next });
}

export function start(leafId: number, tabId: number, agent: string): void {
  const now = clock.now();
  withSessions((m) => m.set(leafId, { leafId, tabId, agent, status: "working", startedAt: now, lastActivityAt: now, attentionSince: null }));
}

export function setStatus(leafId: number, status: SessionStatus): void {
  const s = state().sessions.get(leafId);
  if (!s || s.status === status) return;
  const now = clock.now();
  withSessions((m) => m.set(leafId, { ...s, status, lastActivityAt: now, attentionSince: status === "waiting" ? now : null }));
}

export function finish(leafId: number): void {
  if (state().sessions.has(leafId)) withSessions((m) => m.delete(leafId));
}

// Drops the entries of panes that are gone: their "exited" can no longer reach them.
export function keepOnly(leafIds: ReadonlySet<number>): void {
  const gone = [...state().sessions.keys()].filter((id) => !leafIds.has(id));
  if (gone.length > 0) withSessions((m) => gone.forEach((id) => m.delete(id)));
}

export function setLocalAgent(next: LocalAgent | null): void {
  const cur = state().localAgent;
  if (cur?.agent === next?.agent && cur?.status === next?.status) return;
  set({ localAgent: next });
}

export function pushNotification(n: NewNotification): AgentNotification {
  const full: AgentNotification = { ...n, id: `n${++counter}`, at: clock.now(), read: false };
  set((s) => ({ notifications: [full, ...s.notifications].slice(0, MAX_NOTIFICATIONS) }));
  return full;
}

export function markAllRead(): void {
  if (state().notifications.some((n) => !n.read)) set((s) => ({ notifications: s.notifications.map((n) => (n.read ? n : { ...n, read: true })) }));
}

export const clearNotifications = () => set({ notifications: [] });

// The waiting session that asked last, for the jump shortcut.
export function attentionTarget(): { tabId: number; leafId: number } | null {
  let best: AgentSession | null = null;
  for (const s of state().sessions.values()) {
    if (s.status !== "waiting" || s.attentionSince === null) continue;
    if (!best || s.attentionSince > (best.attentionSince ?? 0)) best = s;
  }
  return best ? { tabId: best.tabId, leafId: best.leafId } : null;
}

// The bell's count: waiting sessions, a waiting assistant, and unread news other than requests.
export function badgeCount(s: AgentCentreState): number {
  let n = 0;
  for (const x of s.sessions.values()) if (x.status === "waiting") n++;
  if (s.localAgent?.status === "waiting") n++;
  for (const x of s.notifications) if (!x.read && x.kind !== "attention") n++;
  return n;
}

export const badgeText = (n: number) => (n <= 0 ? "" : n > 9 ? "9+" : String(n));

const NAMES: Record<string, string> = { claude: "Claude Code", codex: "Codex", gemini: "Gemini", pi: "Pi", vorn: "Vorn" };

export function agentName(agent: string): string {
  if (!agent) return "Agent";
  return NAMES[agent.toLowerCase()] ?? agent[0]!.toUpperCase() + agent.slice(1);
}

export type AgentIconKind = "pi" | "vorn" | "claude" | "gemini" | "openai" | "generic";

export function agentIconKind(agent: string): AgentIconKind {
  const a = agent.toLowerCase();
  if (a === "pi") return "pi";
  if (a.includes("vorn")) return "vorn";
  if (a.includes("claude")) return "claude";
  if (a.includes("gemini")) return "gemini";
  if (["codex", "gpt", "openai"].some((w) => a.includes(w))) return "openai";
  return "generic";
}

export function relativeTime(at: number, now: number): string {
  const s = Math.floor((now - at) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export function resetAgentCentreForTests(): void {
  counter = 0;
  set({ sessions: new Map(), localAgent: null, notifications: [] });
}
