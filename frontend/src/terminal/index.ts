// The terminal view: what the workbench, the input bar and the assistant use of it.
export { TerminalPane, type TerminalPaneHandle, type TerminalPaneProps } from "./TerminalPane";
export {
  blockHintState,
  clearFocusedTerminal,
  clearLeafBlockSelection,
  disposeLeaf,
  focusLeaf,
  leafBuffer,
  leafCwd,
  leafHasForegroundProcess,
  leafInputDraft,
  leafSelection,
  leafSelectionForAi,
  leafSessionId,
  leafShell,
  leafTextForAi,
  navigateFocusedBlocks,
  pasteToLeaf,
  sendInterrupt,
  setLeafInputState,
  submitCommandLine,
  typeAtPrompt,
  tabAgentSummaryOf,
  waitForAnyFirstCwd,
  waitForFirstCwd,
  writeToLeaf,
  type HintState,
} from "./api";
export { leafBlockMode, leafOfSession, subscribeBlockMode, subscribeSession, type SearchApi } from "./leaves";
export { restartLeaf } from "./session";
export { terminalShortcuts } from "./shortcuts";
export { readTerminalTheme, terminalFontFamily } from "./theme";
export { agentPhaseStore, tabAgentSummary, type AgentPhase, type TabAgentSummary } from "./agent";
export { setTerminalPrefs, type TerminalPrefs } from "./prefs";
export { setTerminalHost, type AiSelection } from "./hostHooks";
export { framePaste, commandLineInput } from "./paste";
export { redactTerminalText } from "./redact";
export type { BlockModeText } from "./blocks";
export { writeClipboard } from "./clipboard";
