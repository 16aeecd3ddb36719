// One turn of the assistant: the model built from the settings, the prompt composed, the
// conversation pruned and compacted, then streamed for at most 24 steps with the tools it is given.
import {
  convertToModelMessages,
  pruneMessages,
  stepCountIs,
  streamText,
  type ChatTransport,
  type ModelMessage,
  type SystemModelMessage,
  type ToolSet,
  type UIMessage,
  type UIMessageChunk,
  wrapLanguageModel,
} from "ai";

import { modelEntry, contextLimit, isReasoningForPruning, type Usage } from "../providers/catalog";
import { buildConfiguredLanguageModel, type BuildOverrides, type ModelSettings } from "../providers/build";
import type { ApiKeys } from "../providers/keys";
import { isCustomModelId, customEndpointIdOf, isProxied } from "../providers/table";
import { withEarlierApprovalsSettled } from "../chat/approvals";
import { coalescingMiddleware } from "./coalesce";
import { compactMessages, elidedCallIds } from "./compact";
import { describeProviderError } from "./errors";
import { PLAN_MODE_TEXT, buildSystemPrompt, type Persona } from "./prompt";
import { stepLabel } from "./steps";

export const STEP_CAP = 24;

export interface RunSettings extends ModelSettings {
  openaiCompatibleContextLimit?: number;
}

export interface AgentRunOptions {
  keys: Partial<ApiKeys>;
  modelId?: string;
  settings: RunSettings;
  customInstructions?: string | null;
  agentPersona?: Persona | null;
  projectMemory?: string | null;
  planMode?: boolean;
  uiMessages: UIMessage[];
  tools?: ToolSet;
  abortSignal?: AbortSignal;
  onStep?: (label: string | null) => void;
  onUsage?: (u: Usage) => void;
  onCompact?: (c: { droppedCount: number }) => void;
  // The tool calls whose results the model is sent elided.
  onElided?: (callIds: ReadonlySet<string>) => void;
  onFinishMeta?: (m: { hitStepCap: boolean; finishReason: string | undefined }) => void;
  // Tests reach the model's server straight, without the proxy.
  overrides?: BuildOverrides;
}

const CACHE_MARK = { anthropic: { cacheControl: { type: "ephemeral" } } };

// Cloud vendors fail now and then for a moment (overload, rate limits) and are worth a retry; a
// local server that failed would only repeat its work and its error.
export const retriesFor = (provider: string) => (isProxied(provider) ? 0 : 2);

function limitFor(modelId: string, s: RunSettings): number {
  if (isCustomModelId(modelId)) {
    const id = customEndpointIdOf(modelId);
    return contextLimit(modelId, s.customEndpoints?.find((e) => e.id === id)?.contextLimit);
  }
  return contextLimit(modelId, modelId === "openai-compatible-custom" ? s.openaiCompatibleContextLimit : undefined);
}

const isObject = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);

// A call whose input the model sent malformed keeps its raw text for the chat to show; the model is
// sent an empty object (its error result says what was wrong), as strict providers take no other.
function withObjectInputs(messages: ModelMessage[]): ModelMessage[] {
  return messages.map((m) => {
    if (m.role !== "assistant" || typeof m.content === "string" || !m.content.some((p) => p.type === "tool-call" && !isObject(p.input))) return m;
    return { ...m, content: m.content.map((p) => (p.type === "tool-call" && !isObject(p.input) ? { ...p, input: {} } : p)) };
  });
}

// The messages the model is sent: earlier turns' unanswered approvals settled, reasoning kept only
// where the model uses it, empty messages dropped, tool inputs as objects, then compacted against
// the model's limit.
export async function modelMessagesFor(
  o: Pick<AgentRunOptions, "uiMessages" | "tools" | "onCompact" | "onElided">,
  modelId: string,
  settings: RunSettings,
): Promise<ModelMessage[]> {
  const entry = modelEntry(modelId, settings.customEndpoints ?? []);
  const converted = await convertToModelMessages(withEarlierApprovalsSettled(o.uiMessages), { tools: o.tools, ignoreIncompleteToolCalls: true });
  const pruned = pruneMessages({
    messages: withObjectInputs(converted),
    reasoning: isReasoningForPruning(entry) ? "none" : "before-last-message",
    emptyMessages: "remove",
  });
  const c = compactMessages(pruned, limitFor(modelId, settings));
  if (c.compacted) o.onCompact?.({ droppedCount: c.droppedCount });
  const elided = elidedCallIds(c.messages);
  if (elided.size > 0) o.onElided?.(elided);
  return c.messages;
}

export async function runAgentStream(o: AgentRunOptions) {
  const modelId = o.modelId ?? "gpt-5.4-mini";
  const model = await buildConfiguredLanguageModel(modelId, o.keys, o.settings, o.overrides);
  const entry = modelEntry(modelId, o.settings.customEndpoints ?? []);
  const messages = await modelMessagesFor(o, modelId, o.settings);

  const system: SystemModelMessage[] = [
    {
      role: "system",
      content: buildSystemPrompt({ modelId, projectMemory: o.projectMemory, persona: o.agentPersona, customInstructions: o.customInstructions }),
    },
  ];
  if (o.planMode) system.push({ role: "system", content: PLAN_MODE_TEXT });
  if (entry.provider === "anthropic") {
    system[0] = { ...system[0]!, providerOptions: CACHE_MARK };
    const last = messages.length - 1;
    if (last >= 0) messages[last] = { ...messages[last]!, providerOptions: CACHE_MARK } as ModelMessage;
  }

  let steps = 0;
  let ended = false;
  const end = (finishReason: string | undefined) => {
    if (ended) return;
    ended = true;
    o.onStep?.(null);
    o.onFinishMeta?.({ hitStepCap: steps >= STEP_CAP, finishReason });
  };

  return streamText({
    // Middleware wraps only model objects of the AI library's current interface version ("v3").
    model: typeof model === "object" && model.specificationVersion === "v3" ? wrapLanguageModel({ model, middleware: coalescingMiddleware }) : model,
    system,
    allowSystemInMessages: false,
    messages,
    tools: o.tools,
    stopWhen: stepCountIs(STEP_CAP),
    abortSignal: o.abortSignal,
    maxRetries: retriesFor(entry.provider),
    // Requests to OpenAI are not kept on its side; reasoning travels encrypted between steps.
    ...(entry.provider === "openai" ? { providerOptions: { openai: { store: false } } } : {}),
    onStepFinish: (step) => {
      steps++;
      const label = stepLabel({ toolCalls: step.toolCalls, text: step.text });
      if (label) o.onStep?.(label);
      o.onUsage?.({
        inputTokens: step.usage.inputTokens ?? 0,
        outputTokens: step.usage.outputTokens ?? 0,
        cachedInputTokens: step.usage.inputTokenDetails?.cacheReadTokens ?? step.usage.cachedInputTokens ?? 0,
      });
    },
    onFinish: (e) => end(e.finishReason),
    onAbort: () => end(undefined),
    onError: () => end("error"),
  });
}

// What a turn needs besides the messages, read live when the turn starts.
export type TurnInputs = Omit<AgentRunOptions, "uiMessages" | "abortSignal">;

// The chat objects' transport: every send runs one turn; streams are never resumed.
export class AgentTransport implements ChatTransport<UIMessage> {
  constructor(private readonly inputs: (messages: UIMessage[]) => Promise<TurnInputs & { uiMessages?: UIMessage[] }>) {}

  async sendMessages({ messages, abortSignal }: { messages: UIMessage[]; abortSignal: AbortSignal | undefined }): Promise<ReadableStream<UIMessageChunk>> {
    let result;
    try {
      const inputs = await this.inputs(messages);
      result = await runAgentStream({ ...inputs, uiMessages: inputs.uiMessages ?? messages, abortSignal });
    } catch (e) {
      throw new Error(describeProviderError(e));
    }
    return result.toUIMessageStream({ originalMessages: messages, onError: describeProviderError, sendReasoning: true });
  }

  async reconnectToStream(): Promise<ReadableStream<UIMessageChunk> | null> {
    return null;
  }
}
