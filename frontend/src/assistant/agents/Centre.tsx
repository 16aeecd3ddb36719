// The agent centre of the title bar: a bell whose badge counts what waits for the person, and a
// popover listing the tracked agents, the recent notifications and the agents' alert hooks.
import { useEffect, useRef, useState } from "react";

import { agentEnableHooks, agentHooksStatus } from "../../frame/calls";
import { clock } from "../../lib/clock";
import { useDismiss } from "../../ui/menu";
import { tabLabel } from "../../workbench/labels";
import { useWorkbench } from "../../workbench/store";
import { openPanel } from "../chat/store";
import { AgentIcon } from "./icons";
import { focusPane } from "./rules";
import {
  agentCentreStore,
  agentName,
  badgeCount,
  badgeText,
  clearNotifications,
  markAllRead,
  relativeTime,
  type AgentNotification,
} from "./store";

export const HOOK_AGENTS = ["claude", "codex", "gemini", "pi"] as const;

const BELL = "M4.5 11V7.5a3.5 3.5 0 0 1 7 0V11l1 1.5h-9zM6.8 13.5a1.3 1.3 0 0 0 2.4 0";

export function AgentCentreButton() {
  const [open, setOpen] = useState(false);
  const count = agentCentreStore(badgeCount);
  const badge = badgeText(count);
  return (
    <div className="ac-centre" data-no-drag>
      <button type="button" className="wb-iconbtn ac-bell" title="Agent notifications" aria-label="Agent notifications" aria-expanded={open} onClick={() => setOpen(!open)}>
        <svg width={16} height={16} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.3} strokeLinejoin="round" aria-hidden>
          <path d={BELL} />
        </svg>
        {badge ? <span className="ac-badge">{badge}</span> : null}
      </button>
      {open ? <AgentCentrePopover onClose={() => setOpen(false)} /> : null}
    </div>
  );
}

const kindText = { attention: "needs input", finished: "finished", error: "failed" } as const;

function AgentCentrePopover({ onClose }: { onClose(): void }) {
  const sessions = agentCentreStore((s) => s.sessions);
  const localAgent = agentCentreStore((s) => s.localAgent);
  const notifications = agentCentreStore((s) => s.notifications);
  const tabs = useWorkbench((s) => s.tabs.tabs);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => markAllRead(), []);
  useDismiss(ref, onClose, ".ac-bell");
  // Notifications that arrive while it is open are seen at once.
  useEffect(() => {
    if (notifications.some((n) => !n.read)) markAllRead();
  }, [notifications]);
  const where = (tabId: number) => {
    const t = tabs.find((x) => x.id === tabId);
    return t ? tabLabel(t) : "";
  };
  const active = sessions.size + (localAgent ? 1 : 0);
  const now = clock.now();
  const go = (run: () => void) => () => {
    run();
    onClose();
  };
  const openNote = (n: AgentNotification) => (n.source === "local" || n.tabId === null || n.leafId === null ? openPanel : () => focusPane(n.tabId!, n.leafId!));
  return (
    <div ref={ref} className="wb-popover ac-pop" role="dialog" aria-label="Agent notifications">
      <div className="wb-pop-head">
        <span>Notifications</span>
        <span className="ac-head-end">
          {active > 0 ? <span className="ac-chip">{active} active</span> : null}
          {notifications.length > 0 ? (
            <button type="button" className="wb-textbtn" onClick={clearNotifications}>
              Clear
            </button>
          ) : null}
        </span>
      </div>
      {active === 0 && notifications.length === 0 ? (
        <div className="ac-empty">
          <div>No agent activity yet.</div>
          <div className="ac-empty-hint">Run the Vorn agent or a coding agent to track it here.</div>
        </div>
      ) : (
        <div className="ac-list">
          {localAgent ? (
            <button type="button" className="ac-row ac-agent" data-agent="vorn" onClick={go(openPanel)}>
              <AgentIcon agent="vorn" />
              <span className="ac-name">{agentName(localAgent.agent)}</span>
              <Status waiting={localAgent.status === "waiting"} />
            </button>
          ) : null}
          {[...sessions.values()].map((s) => (
            <button type="button" key={s.leafId} className="ac-row ac-agent" data-agent={s.agent} data-leaf-target={s.leafId} onClick={go(() => focusPane(s.tabId, s.leafId))}>
              <AgentIcon agent={s.agent} />
              <span className="ac-name">{agentName(s.agent)}</span>
              <span className="ac-where">{where(s.tabId)}</span>
              <Status waiting={s.status === "waiting"} />
            </button>
          ))}
          {active > 0 && notifications.length > 0 ? <div className="ac-divider" /> : null}
          {notifications.map((n) => (
            <button type="button" key={n.id} className="ac-row ac-note" data-kind={n.kind} onClick={go(openNote(n))}>
              <AgentIcon agent={n.agent} />
              <span className="ac-name">{`${agentName(n.agent)} ${kindText[n.kind]}`}</span>
              <span className="ac-time">{relativeTime(n.at, now)}</span>
            </button>
          ))}
        </div>
      )}
      <HookSection />
    </div>
  );
}

function Status({ waiting }: { waiting: boolean }) {
  return waiting ? <strong className="ac-status ac-waiting">waiting</strong> : <span className="ac-status">working</span>;
}

type HookState = "off" | "on" | "enabling";

function HookSection() {
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<Record<string, HookState>>({});
  const put = (agent: string, s: HookState) => setState((m) => ({ ...m, [agent]: s }));
  useEffect(() => {
    let live = true;
    for (const a of HOOK_AGENTS)
      agentHooksStatus(a).then(
        (on) => live && put(a, on ? "on" : "off"),
        () => live && put(a, "off"),
      );
    return () => {
      live = false;
    };
  }, []);
  const enable = (agent: string) => {
    put(agent, "enabling");
    agentEnableHooks(agent).then(
      () => put(agent, "on"),
      () => put(agent, "off"),
    );
  };
  const on = HOOK_AGENTS.filter((a) => state[a] === "on").length;
  return (
    <div className="ac-hooks">
      <button type="button" className="ac-hooks-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>Agent alerts</span>
        <span className="ac-hooks-count">{on} on</span>
      </button>
      {open
        ? HOOK_AGENTS.map((a) => (
            <div key={a} className="ac-hook" data-agent={a}>
              <AgentIcon agent={a} />
              <span className="ac-name">{agentName(a)}</span>
              {state[a] === "on" ? (
                <span className="ac-enabled">enabled</span>
              ) : (
                <button type="button" className="wb-textbtn" disabled={state[a] === "enabling"} onClick={() => enable(a)}>
                  {state[a] === "enabling" ? "Enabling" : "Enable"}
                </button>
              )}
            </div>
          ))
        : null}
    </div>
  );
}
