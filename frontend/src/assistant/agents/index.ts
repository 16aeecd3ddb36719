// The agent centre: what the rest of the assistant uses of it.
export { installAgentCentre } from "./install";
export { agentCentreStore, attentionTarget, agentName, type AgentSession, type AgentNotification } from "./store";
