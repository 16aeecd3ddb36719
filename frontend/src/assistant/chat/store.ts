// The chat store of one window: sessions and their stored messages, the panel and window flags,
// the composer's focus and prefill, queued selections, the model choice and the agent's status.
import type { UIMessage } from "ai";
import { create } from "zustand";

import { clock } from "../../lib/clock";
import { prefs, usePrefs } from "../../prefs/state";
import { setPref } from "../../prefs/store";
import { redactTerminalText } from "../../terminal";
import { DEFAULT_MODEL, EMPTY_USAGE, modelCost, type Usage } from "../providers/catalog";
import { customModelId, isCustomModelId } from "../providers/table";
import { selectionId, sessionId } from "./ids";
import { NEW_CHAT, deleteMessages, readMessages, readSessionList, sessionTitle, writeActiveId, writeMessages, writeSessionList, type SessionRecord } from "./sessions";

export type AgentStatus = "idle" | "thinking" | "streaming" | "awaiting-approval" | "error";

export interface AgentMeta {
  status: AgentStatus;
  step: string | null;
  approvalsPending: number;
  error: string | null;
  tokens: Usage;
  // The session's cost so far, each step priced by the model that ran it; null while no step had a price.
  cost: number | null;
  lastInputTokens: number;
  lastCachedTokens: number;
  hitStepCap: boolean;
  compactionNotice: { droppedCount: number; at: number } | null;
}

export const initialAgentMeta = (): AgentMeta => ({
  status: "idle",
  step: null,
  approvalsPending: 0,
  error: null,
  tokens: { ...EMPTY_USAGE },
  cost: null,
  lastInputTokens: 0,
  lastCachedTokens: 0,
  hitStepCap: false,
  compactionNotice: null,
});

export type SelectionSource = "editor" | "terminal";

export interface PendingSelection {
  id: string;
  text: string;
  source: SelectionSource;
}

export interface ChatState {
  sessions: SessionRecord[];
  hydrated: boolean;
  activeSessionId: string | null;
  selectedModelId: string;
  mini: { open: boolean };
  panelOpen: boolean;
  // The conversation is shown in the side panel (after the floating window's "Expand").
  panelChat: boolean;
  focusSignal: number;
  pendingPrefill: string;
  pendingSelections: PendingSelection[];
  // Files to attach by path (the explorer's "Attach to Agent"), taken by the composer in front.
  pendingPaths: string[];
  agentMeta: AgentMeta;
  planMode: boolean;
}

const initialState = (): ChatState => ({
  sessions: [],
  hydrated: false,
  activeSessionId: null,
  selectedModelId: DEFAULT_MODEL,
  mini: { open: false },
  panelOpen: false,
  panelChat: false,
  focusSignal: 0,
  pendingPrefill: "",
  pendingSelections: [],
  pendingPaths: [],
  agentMeta: initialAgentMeta(),
  planMode: false,
});

export const useChatStore = create<ChatState>(initialState);

const chat = () => useChatStore.getState();
const set = useChatStore.setState;

// What the store needs of the live chat objects, installed by their owner (no import cycle).
export interface LiveChats {
  has(id: string): boolean;
  drop(id: string): void;
  respond(sessionId: string, approvalId: string, approved: boolean): Promise<void>;
}
let live: LiveChats = { has: () => false, drop: () => {}, respond: async () => {} };
export const setLiveChats = (l: LiveChats) => {
  live = l;
};

// Messages read for sessions whose chat object does not exist yet.
const loaded = new Map<string, UIMessage[]>();
export const takeLoadedMessages = (id: string): UIMessage[] | undefined => {
  const m = loaded.get(id);
  loaded.delete(id);
  return m;
};

// ---- sessions

function freshSession(): SessionRecord {
  const now = clock.now();
  return { id: sessionId(), title: NEW_CHAT, createdAt: now, updatedAt: now };
}

// The list and the active session; another session in front starts with fresh agent meta, in the
// same update (a reset seen alone would read as the run having ended).
function storeList(sessions: SessionRecord[], activeSessionId: string | null): void {
  set(activeSessionId === chat().activeSessionId ? { sessions } : { sessions, activeSessionId, agentMeta: initialAgentMeta() });
  writeSessionList(sessions);
  writeActiveId(activeSessionId);
}

// A session is made active only once its messages are in memory: a chat made for it before then
// would start empty and its first save would overwrite what was stored. The latest request wins.
let activation = 0;

// The session's messages in memory: its live chat's, or read for the chat to come.
export async function ensureLoaded(id: string): Promise<void> {
  if (live.has(id) || loaded.has(id)) return;
  // A save still on its way (an evicted chat's last one) is read back, not what was before it.
  await writing.get(id);
  const messages = await readMessages(id);
  if (!live.has(id) && !loaded.has(id)) loaded.set(id, messages);
}

async function activate(id: string): Promise<void> {
  const mine = ++activation;
  await ensureLoaded(id);
  if (mine !== activation || !chat().sessions.some((s) => s.id === id)) return;
  set({ activeSessionId: id, agentMeta: initialAgentMeta() });
  writeActiveId(id);
}

let hydrating: Promise<void> | null = null;

// Once per window: the stored list, with a fresh "New chat" in front unless the first one is one.
export function hydrateSessions(): Promise<void> {
  hydrating ??= (async () => {
    let sessions: SessionRecord[] = [];
    try {
      sessions = (await readSessionList()).sessions;
    } catch (e) {
      console.error("[vorn] sessions not read:", e);
    }
    const first = sessions[0];
    if (first && first.title === NEW_CHAT) {
      set({ sessions });
      writeSessionList(sessions);
      await activate(first.id);
    } else {
      const s = freshSession();
      loaded.set(s.id, []);
      ++activation;
      storeList([s, ...sessions], s.id);
    }
    set({ hydrated: true });
  })();
  return hydrating;
}

export function newSession(): string {
  const s = freshSession();
  loaded.set(s.id, []);
  ++activation;
  storeList([s, ...chat().sessions], s.id);
  return s.id;
}

export function switchSession(id: string): Promise<void> {
  const st = chat();
  if (id === st.activeSessionId || !st.sessions.some((s) => s.id === id)) return Promise.resolve();
  return activate(id);
}

// The session goes with its chat, messages and todos. When it was the active one, the first left
// becomes active once its messages are read; until then no session is.
export function deleteSession(id: string): Promise<void> {
  cancelPendingSave(id);
  live.drop(id);
  loaded.delete(id);
  deleteMessages(id);
  todoClear?.(id);
  sessionGone?.(id);
  const rest = chat().sessions.filter((s) => s.id !== id);
  if (rest.length === 0) {
    const s = freshSession();
    loaded.set(s.id, []);
    ++activation;
    storeList([s], s.id);
    return Promise.resolve();
  }
  if (chat().activeSessionId !== id) {
    set({ sessions: rest });
    writeSessionList(rest);
    return Promise.resolve();
  }
  set({ sessions: rest, activeSessionId: null, agentMeta: initialAgentMeta() });
  writeSessionList(rest);
  return activate(rest[0]!.id);
}

export function renameSession(id: string, title: string): void {
  const sessions = chat().sessions.map((s) => (s.id === id ? { ...s, title, updatedAt: clock.now() } : s));
  set({ sessions });
  writeSessionList(sessions);
}

// The todo store clears a deleted session's list; installed by it.
let todoClear: ((id: string) => void) | null = null;
export const setTodoClear = (f: (id: string) => void) => {
  todoClear = f;
};

// What else goes with a deleted session (its pending reviews); installed by their owner.
let sessionGone: ((id: string) => void) | null = null;
export const setSessionGone = (f: (id: string) => void) => {
  sessionGone = f;
};

// ---- message persistence

const SAVE_DELAY_MS = 300;
const pendingSaves = new Map<string, { messages: UIMessage[]; cancel: () => void }>();
const writing = new Map<string, Promise<void>>();

function cancelPendingSave(id: string): void {
  const p = pendingSaves.get(id);
  p?.cancel();
  pendingSaves.delete(id);
}

export function flushPendingSave(id: string): void {
  const p = pendingSaves.get(id);
  if (!p) return;
  cancelPendingSave(id);
  const w = writeMessages(id, p.messages).finally(() => {
    if (writing.get(id) === w) writing.delete(id);
  });
  writing.set(id, w);
}

export function flushPendingSaves(): void {
  for (const id of [...pendingSaves.keys()]) flushPendingSave(id);
}

export function persistMessages(id: string, messages: UIMessage[]): void {
  cancelPendingSave(id);
  pendingSaves.set(id, { messages, cancel: clock.after(SAVE_DELAY_MS, () => flushPendingSave(id)) });
  const s = chat().sessions.find((x) => x.id === id);
  if (s && (s.title === "" || s.title === NEW_CHAT)) {
    const title = sessionTitle(messages);
    if (title !== s.title) renameSession(id, title);
  }
}

// ---- panel, window, composer focus, selections

// The conversation is in one place: the floating window, or the side panel once expanded there.
export const openMini = () => set({ mini: { open: true }, panelChat: false });
export const closeMini = () => set({ mini: { open: false } });
export const toggleMini = () => set((s) => ({ mini: { open: !s.mini.open }, panelChat: false }));
export const openPanel = () => set({ panelOpen: true });
export const closePanel = () => set({ panelOpen: false, panelChat: false });
export const togglePanel = () => set((s) => ({ panelOpen: !s.panelOpen, panelChat: false }));
export const expandToPanel = () => set({ mini: { open: false }, panelOpen: true, panelChat: true });

// Requests for the composer open the side panel, unless the floating window is open: it has an
// input of its own.
const composerOpen = (s: ChatState) => s.panelOpen || !s.mini.open;

export function focusInput(prefill = ""): void {
  set((s) => ({ panelOpen: composerOpen(s), focusSignal: s.focusSignal + 1, pendingPrefill: s.pendingPrefill + prefill }));
}

export function consumePrefill(): string {
  const p = chat().pendingPrefill;
  if (p) set({ pendingPrefill: "" });
  return p;
}

export function attachSelection(text: string, source: SelectionSource): void {
  const t = text.trim();
  if (!t) return;
  // Terminal text never reaches the AI unredacted.
  const sel = { id: selectionId(), text: source === "terminal" ? redactTerminalText(t) : t, source };
  set((s) => ({ pendingSelections: [...s.pendingSelections, sel], panelOpen: composerOpen(s), focusSignal: s.focusSignal + 1 }));
}

export function attachPath(path: string): void {
  set((s) => ({ pendingPaths: [...s.pendingPaths, path], panelOpen: composerOpen(s), focusSignal: s.focusSignal + 1 }));
}

export function consumePaths(): string[] {
  const list = chat().pendingPaths;
  if (list.length > 0) set({ pendingPaths: [] });
  return list;
}

export function consumeSelections(): PendingSelection[] {
  const list = chat().pendingSelections;
  if (list.length > 0) set({ pendingSelections: [] });
  return list;
}

// ---- agent meta

export const patchAgentMeta = (p: Partial<AgentMeta>) => set((s) => ({ agentMeta: { ...s.agentMeta, ...p } }));
export const resetAgentMeta = () => set({ agentMeta: initialAgentMeta() });

// A step's usage, priced by `modelId`, the model that ran it.
export function addUsage(u: Usage, modelId: string): void {
  const price = modelCost(modelId, u);
  set((s) => {
    const t = s.agentMeta.tokens;
    return {
      agentMeta: {
        ...s.agentMeta,
        tokens: { inputTokens: t.inputTokens + u.inputTokens, outputTokens: t.outputTokens + u.outputTokens, cachedInputTokens: t.cachedInputTokens + u.cachedInputTokens },
        cost: price === null ? s.agentMeta.cost : (s.agentMeta.cost ?? 0) + price,
        lastInputTokens: u.inputTokens,
        lastCachedTokens: u.cachedInputTokens,
      },
    };
  });
}

// ---- models

const RECENT_MAX = 5;

export function withRecent(list: readonly string[], id: string): string[] {
  return [id, ...list.filter((x) => x !== id)].slice(0, RECENT_MAX);
}

export function setSelectedModelId(id: string | null | undefined): void {
  const modelId = id || DEFAULT_MODEL;
  set({ selectedModelId: modelId });
  const recent = prefs().recentModelIds;
  const next = withRecent(recent, modelId);
  if (next.length !== recent.length || next.some((x, i) => x !== recent[i])) void setPref("recentModelIds", next).catch(logFail);
}

// An endpoint removed in the settings window takes the chat's choice of it along: the first
// remaining endpoint's model is chosen, else the default model.
export function followEndpointRemoval(): () => void {
  return usePrefs.subscribe((p, old) => {
    if (p.customEndpoints === old.customEndpoints || !old.hydrated) return;
    const selected = chat().selectedModelId;
    if (!isCustomModelId(selected) || p.customEndpoints.some((e) => customModelId(e.id) === selected)) return;
    const first = p.customEndpoints[0];
    setSelectedModelId(first ? customModelId(first.id) : DEFAULT_MODEL);
  });
}

export function toggleFavorite(id: string): void {
  const fav = prefs().favoriteModelIds;
  void setPref("favoriteModelIds", fav.includes(id) ? fav.filter((x) => x !== id) : [...fav, id]).catch(logFail);
}

const logFail = (e: unknown) => console.error("[vorn] preference not written:", e);

// ---- approvals

// Answers an approval of a session's chat (the active one unless named): a review belongs to its
// session whichever is in front.
export function respondToApproval(id: string, approved: boolean, sessionId: string | null = chat().activeSessionId): Promise<void> {
  return sessionId ? live.respond(sessionId, id, approved) : Promise.resolve();
}

export function resetChatStoreForTests(): void {
  hydrating = null;
  ++activation;
  loaded.clear();
  for (const id of [...pendingSaves.keys()]) cancelPendingSave(id);
  useChatStore.setState(initialState());
}
