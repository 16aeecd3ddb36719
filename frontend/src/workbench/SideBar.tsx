// The side bar: the registered explorer and source-control panels (a heading naming the folder until
// a panel is registered) and the switcher between them, with the badge of changed files.
import { Glyph } from "../ui/glyphs";
import { chooseSidebarView } from "./actions";
import { explorerRoot } from "./labels";
import { changeBadge } from "./layout";
import { segments } from "./paths";
import { useWorkbench } from "./store";
import { useViews } from "./views";

export function SideBar() {
  const view = useWorkbench((s) => s.sidebar.view);
  const root = useWorkbench((s) => explorerRoot(s.tabs, s.launchCwd, s.home));
  const mounts = useViews((v) => v.sidebar);
  const changed = useViews((v) => v.changedFiles);
  const Explorer = mounts.explorer;
  const Source = mounts["source-control"];
  return (
    <div className="wb-sidebar">
      <div className="wb-sidebar-body">
        {Explorer ? <Explorer root={root} visible={view === "explorer"} /> : view === "explorer" ? <SidebarHeading title="Files" root={root} /> : null}
        {Source ? <Source root={root} visible={view === "source-control"} /> : view === "source-control" ? <SidebarHeading title="Source Control" root={root} /> : null}
      </div>
      <div className="wb-sidebar-switch">
        <button type="button" className={`wb-switch${view === "explorer" ? " wb-switch-on" : ""}`} title="Files" onClick={() => chooseSidebarView("explorer")}>
          <Glyph name="files" size={15} />
          <span>Files</span>
        </button>
        <button
          type="button"
          className={`wb-switch${view === "source-control" ? " wb-switch-on" : ""}`}
          title="Source Control"
          onClick={() => chooseSidebarView("source-control")}
        >
          <Glyph name="source" size={15} />
          <span>Source Control</span>
          {changeBadge(changed) ? <span className="wb-badge">{changeBadge(changed)}</span> : null}
        </button>
      </div>
    </div>
  );
}

// The side bar's head before its view is mounted: which folder it shows.
function SidebarHeading({ title, root }: { title: string; root: string | null }) {
  return (
    <div className="wb-sidebar-head">
      <div className="wb-sidebar-title">{title}</div>
      {root ? (
        <div className="wb-sidebar-root" title={root}>
          <Glyph name="folder" size={14} />
          <span>{segments(root).pop() ?? root}</span>
        </div>
      ) : null}
    </div>
  );
}
