// The status chips at the head of a terminal tab's input bar: system, directory, branch, shell.
import { useEffect, useState } from "react";

import { gitResolveRepo } from "../frame/calls";
import { isMac, isWindows } from "../frame/platform";
import { shellProgramName } from "../lib/shell-quote";
import { shellName } from "./actions";
import { tildePath } from "./paths";
import { useWorkbench } from "./store";

export const osLabel = () => (isMac ? "macOS" : isWindows ? "Windows" : "Linux");

// `shell`: the program the terminal's session runs (a path), null for the default shell, undefined
// before it opened.
export function useStatusChips(cwd: string | null, promptSeq: number, shell?: string | null) {
  const home = useWorkbench((s) => s.home);
  const [branch, setBranch] = useState<string | null>(null);
  const [defaultShell, setDefaultShell] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void shellName().then((n) => live && setDefaultShell(n));
    return () => {
      live = false;
    };
  }, []);
  // Asked again whenever the terminal returns to its prompt; a late answer for an older directory is dropped.
  useEffect(() => {
    let live = true;
    if (!cwd) {
      setBranch(null);
      return;
    }
    gitResolveRepo(cwd).then(
      (r) => live && setBranch(r?.branch ?? null),
      () => live && setBranch(null),
    );
    return () => {
      live = false;
    };
  }, [cwd, promptSeq]);
  return { os: osLabel(), cwd: cwd ? tildePath(cwd, home) : "", branch, shell: shell ? shellProgramName(shell) : shell === null ? defaultShell : null };
}
