// Sending a plain text to the active session, as the step-cap notice does.
import { prefs } from "../../prefs/state";
import { modelEntry } from "../providers/catalog";
import { useAiKeys } from "../providers/keys";
import { lacksKey } from "../providers/picker";
import { sendToSession } from "./live";
import { useChatStore } from "./store";

export function sendText(text: string): boolean {
  const { activeSessionId, selectedModelId } = useChatStore.getState();
  if (!activeSessionId) return false;
  let entry;
  try {
    entry = modelEntry(selectedModelId, prefs().customEndpoints);
  } catch {
    return false;
  }
  if (lacksKey(entry, useAiKeys.getState().apiKeys)) return false;
  sendToSession(activeSessionId, { text });
  return true;
}
