// Subagents: a short, read-only, non-streaming model run with its own prompt and the read tools of
// the calling chat, answering a text summary. The reads share the caller's read cache, so they
// count for its read-before-edit rule.
import { generateText, stepCountIs, tool, type LanguageModel, type ToolSet } from "ai";
import { z } from "zod";

import { clock } from "../../lib/clock";
import { buildChatModel } from "../chat/selected";
import { patchAgentMeta, useChatStore } from "../chat/store";
import type { ToolContext } from "../loop/context";
import { errorText, fileTools } from "../tools/files";

export const SUBAGENT_STEP_CAP = 12;
export const SUBAGENT_TOOLS = ["read_file", "list_directory", "grep", "glob"] as const;

export type SubagentType = "explore" | "code-review" | "security" | "general";

export interface SubagentKind {
  label: string;
  description: string;
  system: string;
}

const READ_ONLY = "You may only read: you have read_file, list_directory, grep and glob, and no way to edit files or run commands.";

export const subagentTypes: Record<SubagentType, SubagentKind> = {
  explore: {
    label: "Explore",
    description: "Read-only codebase explorer. Locates files, traces references, summarizes architecture.",
    system: `You are a codebase explorer. Answer the question by reading only: make no edits and run no commands. ${READ_ONLY} Be terse. Return file paths, the key findings and line numbers. Stop as soon as the question can be answered.`,
  },
  "code-review": {
    label: "Code review",
    description: "Reviews changed code for correctness, architecture, performance, security.",
    system: `You are a code reviewer. ${READ_ONLY} Report only actionable findings about correctness, architecture, performance and security; skip style. Format each finding as "[MUST/SHOULD/NIT] file:line — issue → fix". When nothing is wrong, say "Looks good.". Propose no unrelated clean-ups.`,
  },
  security: {
    label: "Security review",
    description: "Audits code/configuration for security risks (auth, injection, secrets, etc).",
    system: `You are a security auditor. ${READ_ONLY} Scan for:
- injection (SQL, shell, path);
- authentication and authorisation bypass;
- secret leakage;
- missing validation at trust boundaries;
- unsafe deserialisation;
- weak cryptography.
Report concrete findings with file:line and severity. Be conservative. When nothing is wrong, say "No security issues found.".`,
  },
  general: {
    label: "General research",
    description: "General-purpose worker for multi-step research questions that span many files.",
    system: `You are a research assistant. ${READ_ONLY} Answer by reading the codebase; verify rather than speculate. Return a tight summary with the evidence (paths, line numbers).`,
  },
};

const TYPE_IDS = Object.keys(subagentTypes) as [SubagentType, ...SubagentType[]];

// The subagent's tools: the caller's read tools, built from the same factory and context. A
// subagent cannot ask the person, so its reads outside the space are refused rather than asked.
export function subagentTools(ctx: ToolContext): ToolSet {
  const all = fileTools(ctx);
  return Object.fromEntries(SUBAGENT_TOOLS.map((name) => [name, { ...all[name]!, needsApproval: false }]));
}

export interface SubagentOptions {
  abortSignal?: AbortSignal;
  buildModel?: () => Promise<LanguageModel>;
}

export type SubagentAnswer =
  | { type: string; description: string | undefined; summary: string; stepCount: number; durationMs: number }
  | { error: string; type: string };

export async function runSubagent(
  input: { type: string; prompt: string; description?: string },
  ctx: ToolContext,
  o: SubagentOptions = {},
): Promise<SubagentAnswer> {
  const kind = subagentTypes[input.type as SubagentType];
  if (!kind) return { error: `unknown subagent type: ${input.type}`, type: input.type };
  const started = clock.now();
  const sessionId = ctx.getSessionId();
  try {
    const model = await (o.buildModel ?? buildChatModel)();
    const r = await generateText({
      model,
      system: kind.system,
      prompt: input.prompt,
      tools: subagentTools(ctx),
      stopWhen: stepCountIs(SUBAGENT_STEP_CAP),
      // Stop in the chat ends the subagent with the turn that called it.
      abortSignal: o.abortSignal,
      onStepFinish: (step) => {
        const last = step.toolCalls.at(-1);
        if (last && useChatStore.getState().activeSessionId === sessionId) patchAgentMeta({ step: `${input.type}: ${last.toolName}` });
      },
    });
    return { type: input.type, description: input.description, summary: r.text.trim() || "(no output)", stepCount: r.steps.length, durationMs: clock.now() - started };
  } catch (e) {
    return { error: errorText(e), type: input.type };
  }
}

export function subagentTool(ctx: ToolContext, o: Omit<SubagentOptions, "abortSignal"> = {}) {
  const list = TYPE_IDS.map((t) => `- ${t}: ${subagentTypes[t].description}`).join("\n");
  return tool({
    description: `Delegate a focused, read-only question to a subagent with its own prompt and the read tools (read_file, list_directory, grep, glob); it answers a summary. Types:\n${list}\nAuto-executes (no approval) — subagents are read-only by design.`,
    inputSchema: z.object({
      type: z.enum(TYPE_IDS),
      prompt: z.string().describe("The question or task, complete and self-contained"),
      description: z.string().optional().describe("A short label shown on the card"),
    }),
    execute: (input, { abortSignal }) => runSubagent(input, ctx, { ...o, abortSignal }),
  });
}
