// The language-server client in the main window: the sessions over the back end's commands, the
// editor hooks, the status-bar chip and the open-file handler.
import { setLspHooks } from "../editor";
import { confirmDialog } from "../ui/dialog";
import { currentWorkspace, lspDetect, lspHostPid, lspResolveRoot } from "../frame/calls";
import { prefs, usePrefs } from "../prefs/state";
import { setPref } from "../prefs/store";
import { openPathAtLine } from "../workbench/editors";
import { registerStatusItem } from "../workbench/views";
import { editorHooks } from "./attach";
import { makeChip } from "./Chip";
import { setOpenFileHandler } from "./locations";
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
  trusted: (command, root) => (prefs().lspTrustedFolders?.[command] ?? []).includes(root),
  // A server reads the folder's own files, and some run programs named there (build scripts,
  // toolchains, plugins): it starts only once the person agreed for that folder.
  ask: (command, root) =>
    confirmDialog({ title: `Start ${command} in ${root}?`, message: "It may run programs from this folder.", confirm: "Start", cancel: "Don't start" }),
  trust(command, root) {
    const all = prefs().lspTrustedFolders ?? {};
    const list = all[command] ?? [];
    if (!list.includes(root)) setPref("lspTrustedFolders", { ...all, [command]: [...list, root] }).catch((e) => console.error("[lsp] folder not remembered:", e));
  },
};

export function installLsp(env: LspEnv = backendEnv): () => void {
  const mgr = new SessionManager(env);
  setLspHooks(editorHooks(mgr));
  setOpenFileHandler(openPathAtLine);
  const offChip = registerStatusItem("left", { id: "lsp", order: 30, View: makeChip(mgr, local) });
  const offPrefs = usePrefs.subscribe((s, old) => {
    if (s.lspActivation === old.lspActivation && s.lspCustomServers === old.lspCustomServers) return;
    // Custom servers added, removed or changed attach anew; the others keep their sessions.
    const was = new Map((old.lspCustomServers ?? []).map((c) => [c.id, JSON.stringify(c)]));
    const now = new Map((s.lspCustomServers ?? []).map((c) => [c.id, JSON.stringify(c)]));
    const changed = [...new Set([...was.keys(), ...now.keys()])].filter((id) => was.get(id) !== now.get(id));
    mgr.activationChanged(changed);
  });
  return () => {
    offChip();
    offPrefs();
    setLspHooks(null);
    setOpenFileHandler(null);
  };
}
