// "Attach to Agent": the assistant, once installed, says whether a provider is usable and opens
// its panel; until then the settings window opens on its models page.
import { openSettingsWindow } from "../frame/calls";
import { toast } from "../ui/toasts";

export interface AgentAttach {
  usable(): boolean;
  openPanel(): void;
}

let attach: AgentAttach | null = null;

export function setAgentAttach(a: AgentAttach | null): void {
  attach = a;
}

export function attachToAgent(path: string): void {
  if (!attach || !attach.usable()) {
    openSettingsWindow("models").catch((e) => toast(String(e), "error", "settings-window"));
    return;
  }
  window.dispatchEvent(new CustomEvent("vorn:ai-attach-file", { detail: path }));
  attach.openPanel();
}
