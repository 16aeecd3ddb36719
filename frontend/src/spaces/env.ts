// The window's workspace environment: the value every back-end call with a `workspace` argument
// sends, read at the moment of the call.
import { create } from "zustand";

import { setWorkspaceSource, wslHome as wslHomeCall, wslListDistros, type WorkspaceEnv, type WslDistro } from "../frame/calls";
import { displayPath } from "../frame/platform";
import { path as pathPlugin } from "../frame/shell";
import { setPref } from "../prefs/store";

export type { WorkspaceEnv };

export const LOCAL_ENV: WorkspaceEnv = Object.freeze({ kind: "local" }) as WorkspaceEnv;

export const envKey = (env: WorkspaceEnv): string => (env.kind === "wsl" ? `wsl:${env.distro}` : "local");
export const envFromKey = (key: unknown): WorkspaceEnv =>
  typeof key === "string" && key.startsWith("wsl:") ? { kind: "wsl", distro: key.slice(4) } : LOCAL_ENV;
export const sameEnv = (a: WorkspaceEnv, b: WorkspaceEnv) => envKey(a) === envKey(b);
export const envLabel = (env: WorkspaceEnv) => (env.kind === "wsl" ? `WSL: ${env.distro}` : "Windows");

interface EnvState {
  env: WorkspaceEnv;
  distros: WslDistro[];
  loading: boolean;
  error: string | null;
  setEnv(env: WorkspaceEnv): void;
  refreshDistros(): Promise<WslDistro[]>;
}

export const useEnv = create<EnvState>((set) => ({
  env: LOCAL_ENV,
  distros: [],
  loading: false,
  error: null,
  setEnv(env) {
    const value = env.kind === "local" ? LOCAL_ENV : env;
    set({ env: value });
    if (value.kind === "wsl") setPref("lastWslDistro", value.distro).catch((e) => console.error("[vorn] lastWslDistro not saved:", e));
  },
  async refreshDistros() {
    set({ loading: true, error: null });
    try {
      const distros = await wslListDistros();
      set({ distros, loading: false });
      return distros;
    } catch (e) {
      set({ distros: [], loading: false, error: String(e) });
      return [];
    }
  },
}));

export const currentEnv = (): WorkspaceEnv => useEnv.getState().env;

// Every call of the call table reads the environment through this source.
setWorkspaceSource(currentEnv);

export const wslHome = (distro: string) => wslHomeCall(distro);


// The home folder of an environment as a display path.
export async function envHome(env: WorkspaceEnv): Promise<string> {
  if (env.kind === "wsl") return displayPath(await wslHome(env.distro));
  return displayPath(await pathPlugin.resolveDirectory("home"));
}
