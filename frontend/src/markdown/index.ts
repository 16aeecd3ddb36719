// Markdown tabs: a markdown file rendered, with "Run" of its shell blocks in the active terminal.
import { registerTabView } from "../workbench/views";
import { MarkdownTabViewComponent } from "./MarkdownTab";

export { RUN_REFUSAL, activeTerminalLeaf, runInTerminal } from "./run";

export function installMarkdown(): () => void {
  return registerTabView("markdown", { View: MarkdownTabViewComponent });
}
