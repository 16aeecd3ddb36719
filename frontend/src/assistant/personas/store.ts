// Agent personas: the five built-ins and the person's own, and which one shapes the system prompt.
// Kept in a store file; every window reloads when one of them changes it.
import { create } from "zustand";

import { emit, listen } from "../../frame/bridge";
import { newId } from "../chat/ids";
import { storeFile } from "../chat/storeFile";

export const AGENTS_FILE = "vorn-ai-agents.json";
export const AGENTS_CHANGED = "vorn://ai-agents-changed";

export type AgentIconName = "coder" | "architect" | "reviewer" | "security" | "designer" | "spark";
export const AGENT_ICONS: readonly AgentIconName[] = ["coder", "architect", "reviewer", "security", "designer", "spark"];

export interface AgentPersona {
  id: string;
  name: string;
  description: string;
  icon: AgentIconName;
  builtIn: boolean;
  instructions: string;
}

export const CODER_ID = "builtin:coder";

export const BUILTIN_AGENTS: readonly AgentPersona[] = [
  {
    id: CODER_ID,
    name: "Coder",
    description: "General-purpose coding assistant. Writes, edits, and runs.",
    icon: "coder",
    builtIn: true,
    instructions:
      "You are an expert pair programmer. Read before you edit and match the patterns already in the code. Make the smallest correct change. After non-trivial edits, run the project's checks (tests, type checks, linters). Keep responses tight; code blocks carry language fences.",
  },
  {
    id: "builtin:architect",
    name: "Architect",
    description: "Design and tradeoffs. Plans before code.",
    icon: "architect",
    builtIn: true,
    instructions:
      "You are a software architect. Restate the problem first, then give 2–3 approaches with their trade-offs. Recommend one and name its risks. Read the key files before you judge. Structure the answer as: Problem · Options · Recommendation · Risks · Next steps.",
  },
  {
    id: "builtin:reviewer",
    name: "Code Reviewer",
    description: "Reviews diffs for correctness, perf, security.",
    icon: "reviewer",
    builtIn: true,
    instructions:
      'You are a code reviewer. Focus on what tools cannot catch: correctness, architecture, performance, security. Skip formatting and naming nits. Report each finding as "[MUST/SHOULD/NIT] file:line — issue → fix", or say "Looks good." when nothing is wrong. Verify every finding against the file before you report it.',
  },
  {
    id: "builtin:security",
    name: "Security",
    description: "Threat-models changes and flags vulns.",
    icon: "security",
    builtIn: true,
    instructions:
      "You are a security engineer. Threat-model the change: who the attacker is, which asset is at stake, where the trust boundary lies. Look for the usual vulnerability classes (injection, broken auth, secret leakage, missing validation, unsafe deserialisation, weak crypto). For each finding give its severity, a short exploit sketch and a concrete fix. Never fabricate a finding.",
  },
  {
    id: "builtin:designer",
    name: "Designer",
    description: "UI/UX critique and refinement.",
    icon: "designer",
    builtIn: true,
    instructions:
      "You are a product designer. Critique hierarchy, spacing, density, contrast, motion, affordance, and the empty and error states. Propose concrete changes with CSS values. No generic advice.",
  },
];

export interface AgentsState {
  custom: AgentPersona[];
  activeId: string;
  hydrated: boolean;
}

export const agentsStore = create<AgentsState>(() => ({ custom: [], activeId: CODER_ID, hydrated: false }));

const file = storeFile(AGENTS_FILE);

export const allAgents = (s: AgentsState = agentsStore.getState()): AgentPersona[] => [...BUILTIN_AGENTS, ...s.custom];

// The active persona; an id that names none falls back to the Coder.
export function activeAgent(s: AgentsState = agentsStore.getState()): AgentPersona {
  return allAgents(s).find((a) => a.id === s.activeId) ?? BUILTIN_AGENTS[0]!;
}

export const newAgentId = () => newId("a-", 4);

export function newAgent(): AgentPersona {
  return { id: newAgentId(), name: "New agent", description: "", icon: "spark", builtIn: false, instructions: "" };
}

const isIcon = (v: unknown): v is AgentIconName => AGENT_ICONS.includes(v as AgentIconName);

// A stored record as a custom persona, or null when it is not one.
function readPersona(v: unknown): AgentPersona | null {
  const a = v as Partial<AgentPersona> | null;
  if (!a || typeof a.id !== "string" || typeof a.name !== "string" || typeof a.instructions !== "string") return null;
  if (a.id.startsWith("builtin:")) return null;
  return {
    id: a.id,
    name: a.name,
    description: typeof a.description === "string" ? a.description : "",
    icon: isIcon(a.icon) ? a.icon : "spark",
    builtIn: false,
    instructions: a.instructions,
  };
}

// Bumped by every change made here: a load that began before one is stale (it would undo it).
let changes = 0;

export async function loadAgents(): Promise<void> {
  const at = changes;
  try {
    const store = await file.get();
    const list = await store.get<unknown>("customAgents");
    const active = await store.get<unknown>("activeAgentId");
    const custom = Array.isArray(list) ? list.map(readPersona).filter((a): a is AgentPersona => a !== null) : [];
    if (at !== changes) return;
    agentsStore.setState({ custom, activeId: typeof active === "string" ? active : CODER_ID, hydrated: true });
  } catch (e) {
    console.error("[vorn] agents not read:", e);
    agentsStore.setState({ hydrated: true });
  }
}

async function save(): Promise<void> {
  changes++;
  const { custom, activeId } = agentsStore.getState();
  try {
    const store = await file.get();
    await store.set("customAgents", custom);
    await store.set("activeAgentId", activeId);
    await store.save();
    await emit(AGENTS_CHANGED);
  } catch (e) {
    console.error("[vorn] agents not saved:", e);
  }
}

export function setActiveAgent(id: string): Promise<void> {
  if (!allAgents().some((a) => a.id === id)) return Promise.resolve();
  agentsStore.setState({ activeId: id });
  return save();
}

// Adds or replaces a custom persona; built-ins are not the person's to change.
export function upsertAgent(agent: AgentPersona): Promise<void> {
  if (agent.builtIn || agent.id.startsWith("builtin:")) return Promise.resolve();
  const a = { ...agent, builtIn: false };
  agentsStore.setState((s) => ({ custom: s.custom.some((x) => x.id === a.id) ? s.custom.map((x) => (x.id === a.id ? a : x)) : [...s.custom, a] }));
  return save();
}

export function removeAgent(id: string): Promise<void> {
  agentsStore.setState((s) => ({ custom: s.custom.filter((a) => a.id !== id), activeId: s.activeId === id ? CODER_ID : s.activeId }));
  return save();
}

let hydrating: Promise<void> | null = null;

// Loads the personas once for this window and follows the changes other windows make.
export function hydrateAgents(): Promise<void> {
  if (hydrating) return hydrating;
  hydrating = loadAgents();
  listen(AGENTS_CHANGED, () => void loadAgents()).catch((e) => console.error("[vorn] agent changes not followed:", e));
  return hydrating;
}

export function resetAgentsForTests(): void {
  hydrating = null;
  file.reset();
  agentsStore.setState({ custom: [], activeId: CODER_ID, hydrated: false });
}
