// The session store file: the list of chat sessions, the active one, and each session's messages
// under its own key. Titles come from the first message that says something.
import type { UIMessage } from "ai";

import { storeFile } from "./storeFile";

export const SESSIONS_FILE = "vorn-ai-sessions.json";
export const NEW_CHAT = "New chat";

export interface SessionRecord {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
}

const file = storeFile(SESSIONS_FILE);
const sessionsStore = file.get;
export const resetSessionsFileForTests = file.reset;

const messagesKey = (id: string) => `messages:${id}`;

function isRecord(v: unknown): v is SessionRecord {
  const r = v as SessionRecord;
  return !!r && typeof r.id === "string" && typeof r.title === "string";
}

export async function readSessionList(): Promise<{ sessions: SessionRecord[]; activeId: string | null }> {
  const store = await sessionsStore();
  const [list, active] = await Promise.all([store.get<unknown>("sessions"), store.get<unknown>("activeId")]);
  return { sessions: Array.isArray(list) ? list.filter(isRecord) : [], activeId: typeof active === "string" ? active : null };
}

// Store writes are not awaited by the interface: a failure is logged.
const logged = (what: string) => (e: unknown) => console.error(`[vorn] ${what}:`, e);

export function writeSessionList(sessions: SessionRecord[]): void {
  void sessionsStore()
    .then((s) => s.set("sessions", sessions))
    .catch(logged("sessions not stored"));
}

export function writeActiveId(id: string | null): void {
  void sessionsStore()
    .then((s) => s.set("activeId", id))
    .catch(logged("active session not stored"));
}

export async function readMessages(id: string): Promise<UIMessage[]> {
  try {
    const v = await (await sessionsStore()).get<unknown>(messagesKey(id));
    return Array.isArray(v) ? (v as UIMessage[]) : [];
  } catch {
    return [];
  }
}

export function writeMessages(id: string, messages: UIMessage[]): Promise<void> {
  return sessionsStore()
    .then((s) => s.set(messagesKey(id), messages))
    .catch(logged("messages not stored"));
}

export function deleteMessages(id: string): void {
  void sessionsStore()
    .then((s) => s.delete(messagesKey(id)))
    .catch(logged("messages not deleted"));
}

const BLOCKS = [
  /<terminal-context\b[^>]*>[\s\S]*?<\/terminal-context>/g,
  /<selection\b[^>]*>[\s\S]*?<\/selection>/g,
  /<file\b[^>]*>[\s\S]*?<\/file>/g,
  /<snippet\b[^>]*>[\s\S]*?<\/snippet>/g,
];
const COMMAND = /^\s*<vorn-command\s+name="([a-z0-9-]+)"[^>]*\/>/;

// The title of a session: the first line of the first user message that says something once the
// attached blocks are taken out; a message that ran a command is titled by it, as its chip reads.
export function sessionTitle(messages: readonly UIMessage[]): string {
  for (const m of messages) {
    if (m.role !== "user") continue;
    let text = m.parts.map((p) => (p.type === "text" ? p.text : "")).join("\n");
    const command = COMMAND.exec(text);
    if (command) return `/${command[1]}`;
    for (const b of BLOCKS) text = text.replace(b, "");
    const line = text
      .split("\n")
      .map((l) => l.trim())
      .find((l) => l !== "");
    if (!line) continue;
    return line.length > 40 ? `${line.slice(0, 40)}…` : line;
  }
  return NEW_CHAT;
}
