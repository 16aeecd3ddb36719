// Starting a coding agent in a terminal tab of its own: the tab opens, the agent's command is typed
// once the shell is up, and the prompt is pasted when the agent's screen has appeared.
import { clock } from "../../lib/clock";
import { framePaste } from "../../terminal";
import { oneLine, registerManaged, removeManaged, managedByLeaf, setManagedPhase } from "./managed";

// What the window supplies for a pane.
export interface AgentHost {
  openTab(cwd: string | null, title: string): { tabId: number; leafId: number };
  // Resolves once the pane's shell is up (or it is gone).
  waitOpen(leafId: number): Promise<void>;
  // False when the pane or its session is gone.
  write(leafId: number, text: string): boolean;
  // The pane's last lines; null when the pane is gone.
  lastLines(leafId: number, n: number): string | null;
  enableHooks(): Promise<unknown>;
  getCwd(): string | null;
}

export const READY_POLL_MS = 120;
export const READY_LIMIT_MS = 8000;
export const PASTE_ENTER_MS = 120;
const TITLE_TASK_CHARS = 32;

const sleep = (ms: number) => new Promise<void>((r) => clock.after(ms, r));

// C0 controls other than tab and line feed, and DEL: a prompt holding one could end the paste early
// or act as a key in the agent. A CR before a line feed is only a line end.
const CONTROL = /[\x00-\x08\x0b-\x1f\x7f]/;
export const hasControls = (text: string) => CONTROL.test(text.replace(/\r\n/g, "\n"));

export const agentTabTitle = (task: string) => `claude · ${task.length > TITLE_TASK_CHARS ? `${task.slice(0, TITLE_TASK_CHARS)}…` : task}`;

export type ReadyResult = "ready" | "gone" | "timeout";

// Polls the pane's screen until the agent's own prompt shows.
export async function waitForAgentReady(host: AgentHost, leafId: number): Promise<ReadyResult> {
  const end = clock.now() + READY_LIMIT_MS;
  for (;;) {
    const text = host.lastLines(leafId, 120);
    if (text === null) return "gone";
    if (text.includes("shortcuts") || text.includes("? for")) return "ready";
    if (clock.now() >= end) return "timeout";
    await sleep(READY_POLL_MS);
  }
}

async function drive(host: AgentHost, leafId: number, prompt: string, hooks: Promise<unknown>): Promise<void> {
  await Promise.all([host.waitOpen(leafId), hooks]);
  if (!managedByLeaf(leafId)) return;
  if (!host.write(leafId, "claude\r")) return removeManaged(leafId);
  const ready = await waitForAgentReady(host, leafId);
  if (ready !== "ready") {
    if (ready === "timeout") console.warn("[vorn] Claude TUI did not appear in time; aborting prompt send");
    return removeManaged(leafId);
  }
  if (!managedByLeaf(leafId)) return;
  if (!host.write(leafId, framePaste(prompt, true))) return removeManaged(leafId);
  await sleep(PASTE_ENTER_MS);
  host.write(leafId, "\r");
  setManagedPhase(leafId, "working");
}

// Opens the agent's tab and registers it; the start goes on in the background. Null for an empty
// prompt or one holding control characters.
export function spawnAgent(host: AgentHost, o: { prompt: string; sessionId: string }): { tabId: number; leafId: number; done: Promise<void> } | null {
  const prompt = o.prompt.trim();
  if (!prompt || hasControls(prompt)) return null;
  const task = oneLine(prompt);
  const cwd = host.getCwd();
  const { tabId, leafId } = host.openTab(cwd, agentTabTitle(task));
  registerManaged({ leafId, tabId, sessionId: o.sessionId, task, cwd });
  // Without the hooks the agent still runs, only without activity reports (and so reviews).
  const hooks = host.enableHooks().catch(() => undefined);
  const done = drive(host, leafId, prompt.replace(/\r\n/g, "\n"), hooks).catch((e) => {
    console.error("[vorn] coding agent not started:", e);
    removeManaged(leafId);
  });
  return { tabId, leafId, done };
}
