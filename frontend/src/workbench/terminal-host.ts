// The mount point of the terminal view. The terminal module registers its pane component and the
// functions the workbench needs of it; the workbench renders one pane per leaf of a terminal tab.
import type { ComponentType, Ref } from "react";
import { create } from "zustand";

export interface TerminalPaneHandle {
  write(text: string): boolean;
  focus(): void;
  getBuffer(lines?: number): string;
  getSelection(): string;
}

export interface TerminalSearch {
  findNext(text: string): boolean;
  findPrevious(text: string): boolean;
  clear(): void;
}

export interface TerminalPaneProps {
  leafId: number;
  visible: boolean;
  focused: boolean;
  initialCwd: string | null;
  blocks: boolean;
  // A private tab's text is never handed to the assistant.
  isPrivate: boolean;
  onSearchReady?: (leafId: number, search: TerminalSearch | null) => void;
  onExit?: (leafId: number, code: number | null) => void;
  onCwd?: (leafId: number, cwd: string) => void;
  ref?: Ref<TerminalPaneHandle>;
}

export type AgentSummary = { state: "attention" | "finished" } | { state: "working"; agent: string | null };

export interface TerminalHost {
  Pane: ComponentType<TerminalPaneProps>;
  // Types text into a leaf's session (queued until it opens); false for an unknown or exited leaf.
  writeToLeaf(leafId: number, text: string): boolean;
  // Text for a leaf's command line, not run: a block pane's input bar takes it at its prompt.
  typeAtPrompt(leafId: number, text: string): boolean;
  // The busy test of the close and quit dialogs: a foreground process runs in the leaf.
  isLeafBusy(leafId: number): Promise<boolean>;
  // Ends the leaf's session and forgets it (its pane closed).
  disposeLeaf(leafId: number): void;
  // Clears the terminal that has the focus.
  clearFocused?(): void;
  // Gives a shown leaf the keys (its input bar at a block prompt, else its renderer).
  focusLeaf?(leafId: number): void;
  // The shell program a leaf's session opened with (null: the default shell; undefined: not yet).
  leafShell?(leafId: number): string | null | undefined;
  // The coding-agent state of a tab's leaves, shown on its tab.
  agentSummary?(leafIds: number[]): AgentSummary | null;
  // Calls fn whenever an agent state may have changed; answers the unsubscribe.
  subscribeAgentSummary?(fn: () => void): () => void;
}

export const useTerminalHost = create<{ host: TerminalHost | null }>(() => ({ host: null }));

export function registerTerminalHost(host: TerminalHost): void {
  useTerminalHost.setState({ host });
}

export const terminalHost = (): TerminalHost | null => useTerminalHost.getState().host;
