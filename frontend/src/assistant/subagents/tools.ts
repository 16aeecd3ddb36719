// The delegation tools: a read-only subagent, and a coding agent in a terminal tab that the
// assistant starts, types follow-ups into and reads.
import { tool, type ToolSet } from "ai";
import { z } from "zod";

import { clock } from "../../lib/clock";
import type { ToolContext } from "../loop/context";
import { bumpRound, managedBySession, oneLine, removeManaged } from "./managed";
import { subagentTool } from "./run";
import { hasControls } from "./spawn";

export const SEND_ENTER_MS = 90;
const sleep = (ms: number) => new Promise<void>((r) => clock.after(ms, r));

export async function spawnCodingAgent(prompt: string, ctx: ToolContext) {
  const sessionId = ctx.getSessionId();
  if (!sessionId) return { error: "no active chat session" };
  if (managedBySession(sessionId)) return { error: "a Claude Code agent is already active in this session; use send_to_agent to give it more work" };
  // Checked before anything is opened, and again where the paste is made.
  if (hasControls(prompt)) return { error: "prompt contains control characters" };
  const r = await ctx.spawnAgent({ prompt, sessionId });
  if (!r) return { error: "could not spawn the agent" };
  return { ok: true, tab_id: r.tabId, message: "Claude Code agent spawned. It will start working shortly." };
}

export async function sendToAgent(instruction: string, ctx: ToolContext) {
  const sessionId = ctx.getSessionId();
  const a = sessionId ? managedBySession(sessionId) : null;
  if (!a) return { error: "no Claude Code agent is active in this session; spawn one with spawn_coding_agent" };
  const text = oneLine(instruction);
  if (!text) return { error: "empty instruction" };
  if (/[\x00-\x1f\x7f]/.test(text)) return { error: "instruction contains control characters" };
  if (!ctx.writeToAgent(a.leafId, text)) {
    removeManaged(a.leafId);
    return { error: "agent terminal is no longer available (closed?)" };
  }
  await sleep(SEND_ENTER_MS);
  ctx.writeToAgent(a.leafId, "\r");
  bumpRound(a.leafId);
  return { ok: true, sent: text, round: a.rounds + 1 };
}

export function readAgentOutput(lines: number | undefined, ctx: ToolContext) {
  const sessionId = ctx.getSessionId();
  const a = sessionId ? managedBySession(sessionId) : null;
  if (!a) return { active: false };
  const tail = ctx.readAgentOutput(a.leafId);
  const output = tail ? tail.split("\n").slice(-(lines ?? 120)).join("\n") : "";
  return { active: true, phase: a.phase, rounds: a.rounds, max_rounds: a.maxRounds, output };
}

export function delegationTools(ctx: ToolContext): ToolSet {
  return {
    run_subagent: subagentTool(ctx),
    spawn_coding_agent: tool({
      description:
        "Start a Claude Code agent in a terminal tab of its own and give it a task. Only when no agent is active in this chat (read_agent_output tells). Write one complete, self-contained prompt: the goal, the constraints, and what done looks like.",
      inputSchema: z.object({ prompt: z.string().min(1) }),
      needsApproval: true,
      execute: ({ prompt }) => spawnCodingAgent(prompt, ctx),
    }),
    send_to_agent: tool({
      description:
        "Type one follow-up instruction into this chat's Claude Code agent. Read its latest output with read_agent_output first, then send one precise instruction.",
      inputSchema: z.object({ instruction: z.string().min(1) }),
      needsApproval: true,
      execute: ({ instruction }) => sendToAgent(instruction, ctx),
    }),
    read_agent_output: tool({
      description: "Read the screen of this chat's Claude Code agent (the last `lines` lines, secrets redacted), with its phase and review rounds.",
      inputSchema: z.object({ lines: z.number().int().min(1).max(400).optional() }),
      execute: async ({ lines }) => readAgentOutput(lines, ctx),
    }),
  };
}
