// The terminal view: what the workbench, the input bar and the assistant use of it.
export { TerminalPane, type TerminalPaneHandle, type TerminalPaneProps } from "./TerminalPane";
export {
  clearFocusedTerminal,
  clearLeafBlockSelection,
  blockHintState,
  disposeLeaf,
  leafBlockMode,
  leafBuffer,
  leafCwd,
  leafHasForegroundProcess,
  leafOfSession,
  leafSelection,
  leafSessionId,
  leafTextForAi,
  navigateFocusedBlocks,
  pasteToLeaf,
  readTerminalTheme,
  restartLeaf,
  sendInterrupt,
  setLeafInputState,
  submitCommandLine,
  subscribeBlockMode,
  tabAgentSummaryOf,
  waitForFirstCwd,
  writeToLeaf,
  type HintState,
  type SearchApi,
} from "./useTerminalSession";
export { agentPhaseStore, tabAgentSummary, type AgentPhase, type TabAgentSummary } from "./agent";
export { setTerminalPrefs, type TerminalPrefs } from "./prefs";
export { setTerminalHost, type AiSelection } from "./hostHooks";
export { framePaste, commandLineInput } from "./paste";
export { redactTerminalText } from "./redact";
export type { BlockModeText } from "./blocks";
