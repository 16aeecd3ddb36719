// Where the keys go when the element that had them goes away: to what the active tab shows.
import { activeEditor } from "./editors";
import { activeTab, isTerminal } from "./tabs";
import { terminalHost } from "./terminal-host";
import { wb } from "./store";

// Gives the keys to what the active tab shows: the terminal of its active pane, or its editor.
export function focusActiveTab(): void {
  const tab = activeTab(wb().tabs);
  if (isTerminal(tab)) terminalHost()?.focusLeaf?.(tab.activeLeafId);
  else activeEditor()?.focus();
}

// Nothing that is shown holds the keys: the element that had them went, or its view was hidden.
export function keysLost(): boolean {
  const a = document.activeElement;
  return !a || a === document.body || !a.isConnected || (a instanceof HTMLElement && typeof a.checkVisibility === "function" && !a.checkVisibility());
}

// Once the page has drawn what an action changed: the active tab takes the keys if nobody holds them.
export const refocusAfter = () => requestAnimationFrame(() => keysLost() && focusActiveTab());
