// The language-server client in the main window: the sessions over the back end's commands, the
// editor hooks, the status-bar chip and the open-file handler.
import { setLspHooks } from "../editor";
import { currentWorkspace, lspDetect, lspHostPid, lspResolveRoot } from "../frame/calls";
import { prefs, usePrefs } from "../prefs/state";
import { openPathAtLine } from "../workbench/editors";
import { registerStatusItem } from "../workbench/views";
import { editorHooks } from "./attach";
import { makeChip } from "./Chip";
import { setOpenFileHandler } from "./features";
import { SessionManager, type LspEnv } from "./sessions";
import { Transport } from "./transport";
import "./lsp.css";

const local = () => currentWorkspace()?.kind !== "wsl";

export const backendEnv: LspEnv = {
  local,
  activation: () => prefs().lspActivation ?? {},
  custom: () => prefs().lspCustomServers ?? [],
  detect: (command) => lspDetect(command),
  resolveRoot: (path, markers) => lspResolveRoot(path, markers),
  hostPid: () => lspHostPid(),
  async spawn(o) {
    const t = new Transport();
    await t.start(o);
    return t;
  },
};

export function installLsp(env: LspEnv = backendEnv): () => void {
  const mgr = new SessionManager(env);
  setLspHooks(editorHooks(mgr));
  setOpenFileHandler(openPathAtLine);
  const offChip = registerStatusItem("left", { id: "lsp", order: 30, View: makeChip(mgr, local) });
  const offPrefs = usePrefs.subscribe((s, old) => {
    if (s.lspActivation !== old.lspActivation || s.lspCustomServers !== old.lspCustomServers) mgr.activationChanged();
  });
  return () => {
    offChip();
    offPrefs();
    setLspHooks(null);
    setOpenFileHandler(null);
  };
}
