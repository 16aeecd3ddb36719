// The area of the active tab: each tab shown by the view its kind registered; terminal tabs by the
// workbench's own view of their pane trees, whose leaves hold the terminal host's panes.
import { Fragment, memo, useState, type ComponentType } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";

import { fileIconUrl, fileIcons } from "../ui/fileIcons";
import { onShellExit, paneCwdReported } from "./actions";
import { slotKey, type PaneNode } from "./paneTree";
import { setActiveLeaf, type Tab, type TerminalTab } from "./tabs";
import { useTerminalHost } from "./terminal-host";
import { setTabs, useWorkbench } from "./store";
import { registerTabView, setSearchTarget, useViews, type TabViewProps } from "./views";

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
            <TabView tab={t} visible={visible} />
          </div>
        );
      })}
    </div>
  );
}

// A tab whose state and visibility did not change is not drawn again when another opens or closes.
const TabView = memo(function TabView({ tab, visible }: TabViewProps) {
  const View = useViews((v) => v.tabKinds[tab.kind]?.View);
  const arriving = useViews((v) => v.arriving);
  if (View) return <View tab={tab} visible={visible} />;
  return arriving ? null : <Placeholder tab={tab} />;
});

// A kind whose view is not registered in this build: the tab names what it holds.
function Placeholder({ tab }: { tab: Tab }) {
  const subject = "path" in tab ? tab.path : "url" in tab ? tab.url : "repoRoot" in tab ? tab.repoRoot : tab.title;
  const icon = "path" in tab ? fileIconUrl(fileIcons(), tab.path.split("/").pop() ?? "") : "";
  return (
    <div className="wb-otherview">
      {icon ? <img src={icon} alt="" width={40} height={40} /> : null}
      <div className="wb-otherview-title">{tab.title}</div>
      <div className="wb-otherview-path">{subject}</div>
    </div>
  );
}

function TerminalTabView({ tab, visible }: TabViewProps<TerminalTab>) {
  const InputBar = useViews((v) => v.inputBar);
  return (
    <div className="wb-terminal-tab">
      <div className="wb-panes">
        <PaneNodeView node={tab.paneTree} tab={tab} visible={visible} />
      </div>
      {InputBar && tab.blocks ? <InputBar tab={tab} visible={visible} /> : null}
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

export function registerTerminalTabView(): () => void {
  return registerTabView("terminal", { View: TerminalTabView as ComponentType<TabViewProps> });
}
