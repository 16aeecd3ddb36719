// The agent centre: the back end's agent signals and the assistant's status turned into tracked
// agents, notifications, toasts and system notifications; the bell and its popover.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installAgentCentre } from "../../src/assistant/agents";
import { AgentCentreButton } from "../../src/assistant/agents/Centre";
import { handleAgentSignal, osNotify, resetGrantForTests, setWindowFocused } from "../../src/assistant/agents/rules";
import {
  agentCentreStore,
  agentIconKind,
  agentName,
  attentionTarget,
  badgeCount,
  badgeText,
  pushNotification,
  relativeTime,
  resetAgentCentreForTests,
  setStatus,
  start,
} from "../../src/assistant/agents/store";
import { initialAgentMeta, newSession, patchAgentMeta, resetChatStoreForTests, useChatStore } from "../../src/assistant/chat/store";
import { manualClock, setClock } from "../../src/lib/clock";
import { resetPrefsStateForTests, usePrefs } from "../../src/prefs/state";
import { useToasts } from "../../src/ui/toasts";
import { runCommand } from "../../src/workbench/commands";
import { ids, resetWorkbenchForTests, setTabs, wb } from "../../src/workbench/store";
import { activate, newTerminal } from "../../src/workbench/tabs";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import "../workbench/dom";

// The page's notification interface: jsdom has none, so a recording stand-in.
const shown: { title: string; body?: string }[] = [];
class RecordingNotification {
  static permission: NotificationPermission = "granted";
  static requestPermission = vi.fn(async () => RecordingNotification.permission);
  constructor(title: string, o?: NotificationOptions) {
    shown.push({ title, body: o?.body });
  }
}

let bridge: MemoryBridge;
let clk: ReturnType<typeof manualClock>;
// Two terminal tabs; session 1 runs in the first tab's pane, session 2 in the second's.
let tabA: { tab: number; leaf: number };
let tabB: { tab: number; leaf: number };
const leafOf = (session: number) => (session === 1 ? tabA.leaf : session === 2 ? tabB.leaf : null);
const signal = (id: number, kind: string, agent?: string) => handleAgentSignal({ id, kind, agent: agent ?? null }, leafOf);

beforeEach(() => {
  bridge = installMemoryBridge();
  clk = manualClock(1_000_000);
  setClock(clk);
  resetWorkbenchForTests();
  resetPrefsStateForTests();
  resetAgentCentreForTests();
  resetGrantForTests();
  shown.length = 0;
  RecordingNotification.permission = "granted";
  (globalThis as { Notification?: unknown }).Notification = RecordingNotification;
  const a = newTerminal(wb().tabs, ids, { cwd: "/srv/api-server" });
  const b = newTerminal(a.state, ids, { cwd: "/srv/web" });
  setTabs(() => b.state);
  tabA = { tab: a.tab.id, leaf: a.tab.activeLeafId };
  tabB = { tab: b.tab.id, leaf: b.tab.activeLeafId };
  setWindowFocused(true);
  installAgentCentre();
});
afterEach(() => setClock(null));

const toasts = () => useToasts.getState().toasts;
const notes = () => agentCentreStore.getState().notifications;
const session = (leaf: number) => agentCentreStore.getState().sessions.get(leaf);
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("terminal agents", () => {
  // The agent runs in tab A; `activeA` says whether tab A is the active tab when the signal comes.
  test.each([
    { kind: "attention", focused: true, activeA: true, on: true, list: 0, toast: false, os: false },
    { kind: "attention", focused: true, activeA: false, on: true, list: 1, toast: true, os: false },
    { kind: "finished", focused: true, activeA: false, on: true, list: 1, toast: false, os: false },
    { kind: "finished", focused: true, activeA: true, on: true, list: 0, toast: false, os: false },
    { kind: "attention", focused: false, activeA: true, on: true, list: 1, toast: false, os: true },
    { kind: "finished", focused: false, activeA: false, on: true, list: 1, toast: false, os: true },
    { kind: "attention", focused: true, activeA: false, on: false, list: 0, toast: false, os: false },
    { kind: "finished", focused: false, activeA: false, on: false, list: 0, toast: false, os: false },
  ])("$kind, window focused $focused, its tab active $activeA, notifications $on", async ({ kind, focused, activeA, on, list, toast, os }) => {
    usePrefs.setState({ agentNotifications: on });
    signal(1, "started", "claude");
    setTabs((s) => activate(s, activeA ? tabA.tab : tabB.tab));
    setWindowFocused(focused);
    signal(1, kind);
    await flush();
    // the status changes whatever is shown
    expect(session(tabA.leaf)?.status).toBe("waiting");
    expect(session(tabA.leaf)?.attentionSince).toBe(clk.now());
    expect(notes().map((n) => [n.kind, n.agent, n.tabId, n.leafId, n.read])).toEqual(list ? [[kind, "claude", tabA.tab, tabA.leaf, false]] : []);
    expect(toasts().map((t) => [t.text, t.description, t.action?.label])).toEqual(toast ? [["Claude Code needs your input", "api-server · Ctrl Shift A", "Open"]] : []);
    const title = kind === "attention" ? "Claude Code needs your input" : "Claude Code finished";
    expect(shown).toEqual(os ? [{ title, body: "api-server" }] : []);
  });

  test("the toast's Open focuses the agent's tab and pane", () => {
    signal(2, "started", "codex");
    setTabs((s) => activate(s, tabA.tab));
    signal(2, "attention");
    expect(toasts()[0]?.text).toBe("Codex needs your input");
    toasts()[0]?.action?.run();
    expect(wb().tabs.activeId).toBe(tabB.tab);
  });

  test("a pane that never reported started raises nothing; working and exited follow the entry", () => {
    setTabs((s) => activate(s, tabB.tab));
    signal(1, "attention");
    signal(1, "finished");
    expect(session(tabA.leaf)).toBeUndefined();
    expect(notes()).toEqual([]);
    signal(1, "started");
    expect(session(tabA.leaf)).toMatchObject({ agent: "agent", status: "working", tabId: tabA.tab, attentionSince: null });
    signal(1, "attention");
    signal(1, "working");
    expect(session(tabA.leaf)).toMatchObject({ status: "working", attentionSince: null });
    signal(9, "exited"); // a session no pane holds
    signal(1, "exited");
    expect(session(tabA.leaf)).toBeUndefined();
  });

  test("a closed tab's agent leaves the centre, though its exit can no longer reach a pane", () => {
    signal(1, "started", "claude");
    signal(2, "started", "gemini");
    setTabs((s) => ({ ...s, tabs: s.tabs.filter((t) => t.id !== tabA.tab) }));
    expect([...agentCentreStore.getState().sessions.keys()]).toEqual([tabB.leaf]);
  });

  test("the jump goes to the session that asked last", () => {
    expect(attentionTarget()).toBeNull();
    start(tabA.leaf, tabA.tab, "claude");
    start(tabB.leaf, tabB.tab, "pi");
    setStatus(tabB.leaf, "waiting");
    clk.advance(1000);
    setStatus(tabA.leaf, "waiting");
    expect(attentionTarget()).toEqual({ tabId: tabA.tab, leafId: tabA.leaf });
    setStatus(tabA.leaf, "working");
    expect(attentionTarget()).toEqual({ tabId: tabB.tab, leafId: tabB.leaf });
    setTabs((s) => activate(s, tabA.tab));
    expect(runCommand("agent.focusAttention")).toBe(true);
    expect(wb().tabs.activeId).toBe(tabB.tab);
  });
});

describe("the store", () => {
  test("the 51st notification drops the oldest", () => {
    for (let i = 0; i < 51; i++) pushNotification({ source: "terminal", agent: "claude", kind: "finished", tabId: 1, leafId: 2 });
    expect(notes()).toHaveLength(50);
    expect(notes()[0]?.id).toBe("n51");
    expect(notes().at(-1)?.id).toBe("n2");
  });

  test("the badge: waiting sessions, a waiting assistant and unread news other than requests", () => {
    for (let leaf = 100; leaf < 110; leaf++) {
      start(leaf, 1, "claude");
      setStatus(leaf, "waiting");
    }
    expect(badgeText(badgeCount(agentCentreStore.getState()))).toBe("9+");
    resetAgentCentreForTests();
    start(100, 1, "claude");
    setStatus(100, "waiting");
    start(101, 1, "claude");
    agentCentreStore.setState({ localAgent: { agent: "Vorn", status: "waiting" } });
    pushNotification({ source: "terminal", agent: "claude", kind: "attention", tabId: 1, leafId: 100 });
    pushNotification({ source: "local", agent: "vorn", kind: "error", tabId: null, leafId: null });
    expect(badgeCount(agentCentreStore.getState())).toBe(3);
    expect(badgeText(0)).toBe("");
  });

  test.each([
    ["claude", "Claude Code", "claude"],
    ["CODEX", "Codex", "openai"],
    ["gemini", "Gemini", "gemini"],
    ["pi", "Pi", "pi"],
    ["vorn", "Vorn", "vorn"],
    ["aider", "Aider", "generic"],
    ["gpt-cli", "Gpt-cli", "openai"],
    ["", "Agent", "generic"],
  ])("agent %j is shown as %j with the %s icon", (agent, name, icon) => {
    expect(agentName(agent)).toBe(name);
    expect(agentIconKind(agent)).toBe(icon);
  });

  test.each([
    [59_999, "just now"],
    [60_000, "1m ago"],
    [3_599_999, "59m ago"],
    [3_600_000, "1h ago"],
    [86_400_000 * 2 + 5, "2d ago"],
  ])("%i ms ago reads %j", (ago, text) => {
    expect(relativeTime(0, ago)).toBe(text);
  });
});

describe("the built-in assistant", () => {
  beforeEach(() => {
    resetChatStoreForTests();
    resetAgentCentreForTests();
  });

  test("its runs: tracked while busy, a toast when done or waiting with the panel closed", () => {
    patchAgentMeta({ status: "thinking" });
    expect(agentCentreStore.getState().localAgent).toEqual({ agent: "Vorn", status: "working" });
    patchAgentMeta({ status: "streaming" });
    patchAgentMeta({ status: "awaiting-approval" });
    expect(agentCentreStore.getState().localAgent?.status).toBe("waiting");
    patchAgentMeta({ status: "streaming" });
    patchAgentMeta({ status: "idle" });
    expect(agentCentreStore.getState().localAgent).toBeNull();
    patchAgentMeta({ status: "error", error: "model unreachable" });
    expect(toasts().map((t) => [t.text, t.description])).toEqual([
      ["Vorn needs your approval", "Approve a tool to continue · Ctrl Shift A"],
      ["Vorn finished", "Your task is ready · Ctrl Shift A"],
      ["Vorn run failed", "model unreachable · Ctrl Shift A"],
    ]);
    expect(notes().map((n) => [n.source, n.kind])).toEqual([
      ["local", "error"],
      ["local", "finished"],
      ["local", "attention"],
    ]);
    toasts()[0]?.action?.run();
    expect(useChatStore.getState().panelOpen).toBe(true);
  });

  test("nothing is raised while its panel is open, nor for idle after idle", () => {
    useChatStore.setState({ panelOpen: true });
    patchAgentMeta({ status: "streaming" });
    patchAgentMeta({ status: "idle" });
    useChatStore.setState({ panelOpen: false });
    patchAgentMeta({ status: "error", error: "x" });
    patchAgentMeta({ status: "idle" });
    expect(notes().map((n) => n.kind)).toEqual(["error"]);
  });

  test("a chat made or switched to during a run raises no finished notice", () => {
    useChatStore.setState({ sessions: [{ id: "s-a", title: "a", createdAt: 1, updatedAt: 1 }], activeSessionId: "s-a" });
    patchAgentMeta({ status: "streaming" });
    newSession();
    expect(agentCentreStore.getState().localAgent).toBeNull();
    patchAgentMeta({ status: "thinking" });
    useChatStore.setState({ activeSessionId: "s-a", agentMeta: initialAgentMeta() });
    expect(notes()).toEqual([]);
    patchAgentMeta({ status: "streaming" });
    patchAgentMeta({ status: "idle" });
    expect(notes().map((n) => n.kind)).toEqual(["finished"]);
  });
});

describe("the system notification", () => {
  test("an undecided page asks the plugin, then the page; a grant is remembered", async () => {
    RecordingNotification.permission = "default";
    bridge.on("plugin:notification|is_permission_granted", () => false);
    RecordingNotification.requestPermission.mockResolvedValueOnce("granted");
    await osNotify("A", "a");
    await osNotify("B", "b");
    expect(bridge.calls.map((c) => c.command)).toEqual(["plugin:notification|is_permission_granted"]);
    expect(shown).toEqual([
      { title: "A", body: "a" },
      { title: "B", body: "b" },
    ]);
  });

  test("a refusal shows nothing; a failure is logged", async () => {
    RecordingNotification.permission = "denied";
    RecordingNotification.requestPermission.mockResolvedValueOnce("denied");
    await osNotify("A", "a");
    expect(shown).toEqual([]);
    RecordingNotification.permission = "default";
    bridge.on("plugin:notification|is_permission_granted", () => Promise.reject(new Error("no bus")));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await osNotify("B", "b");
    expect(log).toHaveBeenCalledWith("[vorn] os notification failed:", expect.any(Error));
    log.mockRestore();
  });
});

describe("the bell and its popover", () => {
  let el: HTMLDivElement;
  beforeEach(() => {
    el = document.createElement("div");
    document.body.append(el);
  });
  afterEach(() => el.remove());

  const q = (sel: string) => el.querySelector<HTMLElement>(sel);
  const texts = (sel: string) => [...el.querySelectorAll(sel)].map((e) => e.textContent);

  async function mount() {
    const root = createRoot(el);
    await act(async () => root.render(<AgentCentreButton />));
    return root;
  }

  test("empty, then agents and news; opening reads them; rows jump to their pane", async () => {
    bridge.on("agent_hooks_status", () => false);
    const root = await mount();
    await act(async () => q(".ac-bell")!.click());
    expect(q(".ac-empty")?.textContent).toBe("No agent activity yet.Run the Vorn agent or a coding agent to track it here.");
    await act(async () => q(".ac-bell")!.click());

    signal(1, "started", "claude");
    setTabs((s) => activate(s, tabB.tab));
    await act(async () => signal(1, "attention"));
    signal(2, "started", "codex");
    await act(async () => signal(2, "finished")); // its tab is active: no notification
    clk.advance(120_000);
    await act(async () => pushNotification({ source: "local", agent: "vorn", kind: "finished", tabId: null, leafId: null }));
    expect(q(".ac-badge")?.textContent).toBe("3");
    await act(async () => q(".ac-bell")!.click());
    expect(q(".wb-pop-head")?.textContent).toBe("Notifications2 activeClear");
    expect(texts(".ac-agent")).toEqual(["Claude Codeapi-serverwaiting", "Codexwebwaiting"]);
    expect(texts(".ac-note")).toEqual(["Vorn finishedjust now", "Claude Code needs input2m ago"]);
    expect(notes().every((n) => n.read)).toBe(true);
    expect(q(".ac-badge")?.textContent).toBe("2");
    await act(async () => (el.querySelectorAll<HTMLElement>(".ac-note")[1] as HTMLElement).click());
    expect(wb().tabs.activeId).toBe(tabA.tab);
    expect(q(".ac-pop")).toBeNull();
    act(() => root.unmount());
  });

  test("alerts: each agent's hook state; Enable installs, a refusal leaves the button ready", async () => {
    let refuse: (e: Error) => void = () => {};
    bridge
      .on("agent_hooks_status", (c) => (c.args?.agent === "claude" ? true : c.args?.agent === "gemini" ? Promise.reject(new Error("bad file")) : false))
      .on("agent_enable_hooks", (c) => (c.args?.agent === "pi" ? new Promise((_, no) => (refuse = no)) : null));
    const root = await mount();
    await act(async () => q(".ac-bell")!.click());
    await act(async () => q(".ac-hooks-head")!.click());
    expect(bridge.calls.filter((c) => c.command === "agent_hooks_status").map((c) => c.args?.agent)).toEqual(["claude", "codex", "gemini", "pi"]);
    expect(q(".ac-hooks-count")?.textContent).toBe("1 on");
    expect(texts(".ac-hook")).toEqual(["Claude Codeenabled", "CodexEnable", "GeminiEnable", "PiEnable"]);
    const button = (agent: string) => q(`.ac-hook[data-agent="${agent}"] button`) as HTMLButtonElement | null;
    await act(async () => button("codex")!.click());
    await act(async () => button("pi")!.click());
    expect(button("pi")?.textContent).toBe("Enabling");
    expect(button("pi")?.disabled).toBe(true);
    await act(async () => refuse(new Error("the extension file is not ours")));
    expect(texts(".ac-hook")).toEqual(["Claude Codeenabled", "Codexenabled", "GeminiEnable", "PiEnable"]);
    expect(button("pi")?.disabled).toBe(false);
    expect(q(".ac-hooks-count")?.textContent).toBe("2 on");
    act(() => root.unmount());
  });
});
