// The automatic review of a managed agent's finished turn: a message to the owning chat asking it to
// read what the agent did and either confirm or follow up, at most once per round and for at most
// three rounds. A review for a chat that is not in front waits until it is.
import { sendToSession } from "../chat/live";
import { useChatStore } from "../chat/store";
import { managedAgentsStore, managedByLeaf, markReviewed, removeManaged, setManagedPhase, setPendingReview, type ManagedAgent } from "./managed";

export function reviewText(a: ManagedAgent): string {
  const last = a.maxRounds - a.rounds <= 1 ? " This is the last automatic review round, so make any follow-up count." : "";
  return [
    "The Claude Code agent you are supervising has finished its turn on:",
    "",
    `> ${a.task}`,
    "",
    `Call read_agent_output to see what it actually did and reported. Then decide: if the task is complete, confirm it is done (do not call send_to_agent); otherwise call send_to_agent with one precise follow-up.${last}`,
  ].join("\n");
}

const reviewAllowed = (a: ManagedAgent) => a.rounds < a.maxRounds && a.reviewedAtRound < a.rounds;

export function reviewManagedAgent(leafId: number): void {
  const a = managedByLeaf(leafId);
  if (!a || !reviewAllowed(a)) return;
  if (useChatStore.getState().activeSessionId !== a.sessionId) {
    setPendingReview(leafId, true);
    return;
  }
  const text = reviewText(a);
  markReviewed(leafId);
  setManagedPhase(leafId, "reviewing");
  // The review waits for any request the person has not answered yet.
  sendToSession(a.sessionId, { text }, { whenAnswered: true });
}

// A terminal's agent signal, for the pane's managed agent.
export function handleManagedSignal(leafId: number, kind: string): void {
  if (kind === "finished") reviewManagedAgent(leafId);
  else if (kind === "exited") removeManaged(leafId);
}

// Sends the reviews that waited for their chat to come to the front (or drops those no longer due).
export function followPendingReviews(): () => void {
  return useChatStore.subscribe((s, prev) => {
    if (s.activeSessionId === prev.activeSessionId || !s.activeSessionId) return;
    for (const a of managedAgentsStore.getState().agents.values()) {
      if (a.sessionId !== s.activeSessionId || !a.pendingReview) continue;
      if (reviewAllowed(a)) reviewManagedAgent(a.leafId);
      else setPendingReview(a.leafId, false);
    }
  });
}
