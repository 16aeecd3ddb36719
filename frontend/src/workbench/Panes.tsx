// The area of the active tab: terminal tabs as their pane trees, other kinds through their views.
import { Fragment, useState } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";

import { onShellExit, paneCwdReported } from "./actions";
import { fileIconUrl, fileIcons } from "./icons";
import { setSearchTarget, useMounts } from "./mounts";
import { slotKey, type PaneNode } from "./panes";
import { activeLeafCwd, setActiveLeaf, type Tab, type TerminalTab } from "./tabs";
import { useStatusChips } from "./chips";
import { useTerminalHost } from "./terminal-host";
import { setTabs, useWorkbench } from "./store";

export function TabArea() {
  const tabs = useWorkbench((s) => s.tabs.tabs);
  const activeId = useWorkbench((s) => s.tabs.activeId);
  return (
    <div className="wb-tabarea">
      {tabs.map((t) => {
        const visible = t.id === activeId;
        // Cold tabs are not mounted: their terminals start, and their files load, once start-up
        // is complete and they are shown.
        if (t.cold) return null;
        return (
          <div key={t.id} className="wb-tabview" data-tab-id={t.id} hidden={!visible}>
            {t.kind === "terminal" ? <TerminalTabView tab={t} visible={visible} /> : <OtherTabView tab={t} visible={visible} />}
          </div>
        );
      })}
    </div>
  );
}

function OtherTabView({ tab, visible }: { tab: Exclude<Tab, TerminalTab>; visible: boolean }) {
  const View = useMounts((m) => m.tabViews[tab.kind]);
  if (View) return <View tab={tab} visible={visible} />;
  // No view for this kind in this build: the tab names what it holds.
  const subject = "path" in tab ? tab.path : "url" in tab ? tab.url : tab.repoRoot;
  const icon = "path" in tab ? fileIconUrl(fileIcons(), tab.path.split("/").pop() ?? "") : "";
  return (
    <div className="wb-otherview">
      {icon ? <img src={icon} alt="" width={40} height={40} /> : null}
      <div className="wb-otherview-title">{tab.title}</div>
      <div className="wb-otherview-path">{subject}</div>
    </div>
  );
}

function TerminalTabView({ tab, visible }: { tab: TerminalTab; visible: boolean }) {
  const InputBar = useMounts((m) => m.inputBar);
  const chips = useStatusChips(InputBar && tab.blocks ? activeLeafCwd(tab) : null, 0);
  return (
    <div className="wb-terminal-tab">
      <div className="wb-panes">
        <PaneNodeView node={tab.paneTree} tab={tab} visible={visible} />
      </div>
      {InputBar && tab.blocks ? <InputBar tab={tab} chips={chips} /> : null}
    </div>
  );
}

function PaneNodeView({ node, tab, visible }: { node: PaneNode; tab: TerminalTab; visible: boolean }) {
  if (node.kind === "leaf") return <LeafView leafId={node.id} cwd={node.cwd} tab={tab} visible={visible} />;
  return (
    <Group orientation={node.dir === "row" ? "horizontal" : "vertical"} className="wb-pane-group">
      {node.children.map((child, i) => {
        const key = slotKey(child);
        return (
          <Fragment key={key}>
            {i > 0 ? <Separator className={`wb-pane-sep wb-pane-sep-${node.dir}`} /> : null}
            <Panel id={String(key)} minSize="10%" className="wb-pane-panel">
              <PaneNodeView node={child} tab={tab} visible={visible} />
            </Panel>
          </Fragment>
        );
      })}
    </Group>
  );
}

function LeafView({ leafId, cwd, tab, visible }: { leafId: number; cwd: string | null; tab: TerminalTab; visible: boolean }) {
  const host = useTerminalHost((s) => s.host);
  const dropTarget = useWorkbench((s) => s.dropLeaf === leafId);
  const focused = visible && tab.activeLeafId === leafId;
  const split = tab.paneTree.kind === "split";
  const [initialCwd] = useState(cwd);
  return (
    <div
      className={`wb-leaf${split && focused ? " wb-leaf-active" : ""}${split && !focused ? " wb-leaf-dim" : ""}`}
      data-leaf-id={leafId}
      data-terminal-leaf=""
      onMouseDown={() => setTabs((s) => setActiveLeaf(s, tab.id, leafId))}
    >
      {host ? (
        <host.Pane
          leafId={leafId}
          visible={visible}
          focused={focused}
          initialCwd={initialCwd}
          blocks={tab.blocks}
          isPrivate={tab.private}
          onSearchReady={(id, search) =>
            setSearchTarget(
              id,
              search && {
                find: (text, o) => void (o.backwards ? search.findPrevious(text) : search.findNext(text)),
                clear: () => search.clear(),
              },
            )
          }
          onExit={(id) => onShellExit(id)}
          onCwd={(id, dir) => paneCwdReported(tab.id, id, dir)}
        />
      ) : null}
      {dropTarget ? <div className="wb-drop">Drop file path here</div> : null}
    </div>
  );
}
