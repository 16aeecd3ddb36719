// The environment picker of the status bar (shown where WSL exists): the active space's environment,
// switched from its menu.
import { useState } from "react";

import { ContextMenu, MenuItem, MenuSeparator } from "../ui/menu";
import { switchWorkspace } from "./actions";
import { LOCAL_ENV, envLabel, useEnv } from "./env";

export function EnvPicker() {
  const { env, distros, loading, error, refreshDistros } = useEnv();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const pick = async (value: typeof env) => {
    await switchWorkspace(value);
  };
  return (
    <>
      <button
        type="button"
        className="wb-chip wb-chip-button"
        title="Workspace environment"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.top - 4 });
          if (distros.length === 0 && !loading) void refreshDistros();
        }}
      >
        {envLabel(env)}
      </button>
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem label="Windows Local" onClick={() => void pick(LOCAL_ENV)} />
          <MenuSeparator />
          {distros.length === 0 ? (
            <MenuItem label={loading ? "Loading WSL distros..." : error ? "WSL unavailable" : "No WSL distros found"} disabled />
          ) : (
            distros.map((d) => <MenuItem key={d.name} label={`WSL: ${d.name}`} onClick={() => void pick({ kind: "wsl", distro: d.name })} />)
          )}
          <MenuSeparator />
          <MenuItem label="Refresh" onClick={() => void refreshDistros()} />
        </ContextMenu>
      ) : null}
    </>
  );
}
