// When an agent raises a notification, and how: the list, the system's notification, or a toast.
import type { ReactNode } from "react";

import { invoke } from "../../frame/bridge";
import { prefs } from "../../prefs/state";
import { toast } from "../../ui/toasts";
import { commandLabel } from "../../workbench/commands";
import { tabLabel } from "../../workbench/labels";
import { leaves } from "../../workbench/paneTree";
import { wb, setTabs } from "../../workbench/store";
import { activate, isTerminal, setActiveLeaf } from "../../workbench/tabs";
import { agentName, finish, pushNotification, setStatus, start, agentCentreStore, type NotificationKind } from "./store";

export interface NotifyInput {
  source: "terminal" | "local";
  agent: string;
  kind: NotificationKind;
  title: string;
  body: string;
  windowFocused: boolean;
  targetVisible: boolean;
  toastAllowed: boolean;
  tabId?: number | null;
  leafId?: number | null;
  icon?: ReactNode;
  activate(): void;
}

export const TOAST_MS = 6000;

let windowFocused = typeof document !== "undefined" ? document.hasFocus() : true;
export const setWindowFocused = (focused: boolean) => {
  windowFocused = focused;
};
export const isWindowFocused = () => windowFocused;

export function notifyAgent(n: NotifyInput): void {
  if (!prefs().agentNotifications) return;
  if (n.windowFocused && n.targetVisible) return;
  pushNotification({ source: n.source, agent: n.agent, kind: n.kind, tabId: n.tabId ?? null, leafId: n.leafId ?? null });
  if (!n.windowFocused) {
    void osNotify(n.title, n.body || agentName(n.agent));
    return;
  }
  if (!n.toastAllowed) return;
  const keys = commandLabel("agent.focusAttention");
  const description = [n.body, keys].filter(Boolean).join(" · ");
  toast(n.title, "plain", undefined, { description, icon: n.icon, action: { label: "Open", run: n.activate }, duration: TOAST_MS });
}

// ---- the system's notification, through the page's own interface

let granted = false;

async function permissionGranted(): Promise<boolean> {
  if (Notification.permission === "default") return invoke<boolean>("plugin:notification|is_permission_granted");
  return Notification.permission === "granted";
}

export async function osNotify(title: string, body: string): Promise<void> {
  try {
    if (!granted) {
      granted = (await permissionGranted()) || (await Notification.requestPermission()) === "granted";
      if (!granted) return;
    }
    new Notification(title, { body });
  } catch (e) {
    console.error("[vorn] os notification failed:", e);
  }
}

export const resetGrantForTests = () => {
  granted = false;
};

// ---- terminal agents

export function focusPane(tabId: number, leafId: number): void {
  setTabs((s) => setActiveLeaf(activate(s, tabId), tabId, leafId));
}

function tabOfLeaf(leafId: number) {
  return wb().tabs.tabs.find((t) => isTerminal(t) && leaves(t.paneTree).some((l) => l.id === leafId));
}

export interface AgentSignal {
  id: number;
  kind: string;
  agent?: string | null;
}

// One back-end signal; `leafOf` maps the terminal session to its pane.
export function handleAgentSignal(signal: AgentSignal, leafOf: (sessionId: number) => number | null, icon?: (agent: string) => ReactNode): void {
  const leafId = leafOf(signal.id);
  if (leafId === null) return;
  const notify = (kind: NotificationKind, title: (name: string) => string, toastAllowed: boolean) => {
    const entry = agentCentreStore.getState().sessions.get(leafId);
    if (!entry) return;
    const tab = tabOfLeaf(leafId);
    notifyAgent({
      source: "terminal",
      agent: entry.agent,
      kind,
      title: title(agentName(entry.agent)),
      body: tab ? tabLabel(tab) : "",
      windowFocused,
      targetVisible: wb().tabs.activeId === entry.tabId,
      toastAllowed,
      tabId: entry.tabId,
      leafId,
      icon: icon?.(entry.agent),
      activate: () => focusPane(entry.tabId, leafId),
    });
  };
  switch (signal.kind) {
    case "started": {
      const tab = tabOfLeaf(leafId);
      if (tab) start(leafId, tab.id, signal.agent || "agent");
      break;
    }
    case "working":
      setStatus(leafId, "working");
      break;
    case "attention":
      setStatus(leafId, "waiting");
      notify("attention", (name) => `${name} needs your input`, true);
      break;
    case "finished":
      setStatus(leafId, "waiting");
      notify("finished", (name) => `${name} finished`, false);
      break;
    case "exited":
      finish(leafId);
      break;
  }
}
