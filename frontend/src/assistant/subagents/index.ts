// Delegation: what the rest of the assistant uses of subagents and managed coding agents.
export { delegationTools } from "./tools";
export { handleManagedSignal, followPendingReviews } from "./review";
export { managedAgentsStore, managedByLeaf, type ManagedAgent } from "./managed";
export { installDelegation } from "./install";
