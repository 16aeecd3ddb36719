// The branch menu of the panel's header: local branches to switch to, worktrees to open a terminal in.
import { useEffect, useState } from "react";

import { ContextMenu, MenuItem, MenuSeparator } from "../ui/menu";
import { openInTerminal } from "../workbench/actions";
import type { Branch } from "./model";
import { checkout, listBranches } from "./state";

export function BranchMenu({ at, onClose }: { at: { x: number; y: number }; onClose(): void }) {
  const [list, setList] = useState<Branch[] | string | null>(null);
  useEffect(() => {
    let live = true;
    void listBranches().then((r) => {
      if (!live || !r) return;
      setList("error" in r ? r.error : r.branches);
    });
    return () => {
      live = false;
    };
  }, []);
  const local = Array.isArray(list) ? list.filter((b) => b.kind === "local") : [];
  const trees = Array.isArray(list) ? list.filter((b) => b.kind === "worktree") : [];
  return (
    <ContextMenu x={at.x} y={at.y} onClose={onClose}>
      {list === null ? <div className="scm-menu-note">Loading branches…</div> : null}
      {typeof list === "string" ? <div className="scm-menu-note">{list}</div> : null}
      {Array.isArray(list) && list.length === 0 ? <div className="scm-menu-note">No branches found.</div> : null}
      {local.length > 0 ? <div className="scm-menu-head">Local Branches</div> : null}
      {local.map((b) => (
        <MenuItem
          key={`l:${b.name}`}
          label={b.name}
          hint={b.isHead ? "current" : undefined}
          glyph={b.isHead ? "dot" : undefined}
          onClick={() => {
            onClose();
            if (!b.isHead) void checkout(b.name);
          }}
        />
      ))}
      {trees.length > 0 ? (
        <>
          <MenuSeparator />
          <div className="scm-menu-head">Worktrees</div>
        </>
      ) : null}
      {trees.map((b) => (
        <MenuItem
          key={`w:${b.worktreePath ?? b.name}`}
          label={b.name}
          hint={b.worktreePath ?? undefined}
          onClick={() => {
            onClose();
            if (b.worktreePath) openInTerminal(b.worktreePath);
          }}
        />
      ))}
    </ContextMenu>
  );
}
