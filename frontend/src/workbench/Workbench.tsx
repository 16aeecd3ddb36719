// The main window's single page: title bar, side bar, the active tab, status bar and overlays,
// wired to the window (title, close requests, dropped files, zoom). Features plug in through the
// registries (views, commands) and the start-up and flush moments; the workbench names none.
import { useEffect } from "react";
import { Group, Panel, Separator, usePanelRef } from "react-resizable-panels";

import { getLaunchFiles } from "../frame/calls";
import { displayPath } from "../frame/platform";
import { currentWindow } from "../frame/shell";
import { initPrefs, usePrefs } from "../prefs/state";
import { ConfirmDialog } from "../ui/dialog";
import { installFieldUndo } from "../ui/fieldUndo";
import { loadFileIcons } from "../ui/fileIcons";
import { Toaster } from "../ui/toasts";
import { confirmQuit, openPath, openTerminal, setSidebarCollapsed, setSidebarWidth, switcherCancel, switcherCommit, typePaths } from "./actions";
import { registerWorkbenchCommands } from "./builtins";
import { installDispatcher, setShortcutOverrides } from "./commands";
import { activeTitleLabel, explorerRoot, windowTitle } from "./labels";
import { SIDEBAR_MAX, SIDEBAR_MIN, clampZoom } from "./layout";
import { flushAll, runBoot } from "./lifecycle";
import { NewFileDialog, Switcher } from "./Overlays";
import { lastSegment } from "./paths";
import { SideBar } from "./SideBar";
import { registerStatusItems, StatusBar } from "./StatusBar";
import { registerTerminalTabView, TabArea } from "./TabArea";
import { TitleBar } from "./TitleBar";
import { useWorkbench, wb } from "./store";
import { useViews } from "./views";
import { FolderWatches } from "./watches";

let started = false;

// The first tab: a cold terminal in space "default" at the launch directory (tab 1, leaf 2). Then
// the boot step of whoever registered one, and the launch files: the answer settles when those are
// open.
export function startWorkbench(launchDir: string | null): Promise<void> {
  if (started) return Promise.resolve();
  started = true;
  registerWorkbenchCommands();
  registerTerminalTabView();
  registerStatusItems();
  const tab = openTerminal("plain", launchDir);
  useWorkbench.setState((s) => ({ tabs: { ...s.tabs, tabs: s.tabs.tabs.map((t) => (t.id === tab.id ? { ...t, cold: true } : t)) } }));
  void loadFileIcons().then(() => useWorkbench.setState((s) => ({ tabs: { ...s.tabs } })), (e) => console.error("[vorn] file icons:", e));
  void initPrefs().catch((e) => console.error("[vorn] preferences not loaded:", e));
  return runBoot().then(openLaunchFiles);
}

async function openLaunchFiles(): Promise<void> {
  let files: string[] = [];
  try {
    files = await getLaunchFiles();
  } catch {
    files = [];
  }
  for (const f of files) openPath(displayPath(f), true);
}

export function Workbench() {
  const zen = useWorkbench((s) => s.zen);
  const sidebar = useWorkbench((s) => s.sidebar);
  const zoom = usePrefs((p) => p.zoomLevel);
  const editorFontSize = usePrefs((p) => p.editorFontSize);
  const shortcuts = usePrefs((p) => p.shortcuts);
  const Palette = useViews((v) => v.palette);
  const AiPanel = useViews((v) => v.aiPanel);
  const palette = useWorkbench((s) => s.palette);
  const root = useWorkbench((s) => explorerRoot(s.tabs, s.launchCwd, s.home));
  const sidebarRef = usePanelRef();

  // Zoom and the editor font size as style properties.
  useEffect(() => {
    document.documentElement.style.setProperty("--app-zoom", String(clampZoom(zoom)));
  }, [zoom]);
  useEffect(() => {
    document.documentElement.style.setProperty("--editor-font-size", `${editorFontSize}px`);
  }, [editorFontSize]);

  // Shortcuts: one dispatcher over the registered commands, following the overrides at once; the
  // text fields' own undo and redo.
  useEffect(() => installDispatcher(), []);
  useEffect(() => installFieldUndo(), []);
  useEffect(() => setShortcutOverrides(shortcuts), [shortcuts]);

  // The switcher commits when every modifier is released; Escape or leaving the window cancels.
  useEffect(() => {
    const up = (e: KeyboardEvent) => {
      if (!wb().switcher) return;
      if (!e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) switcherCommit();
    };
    const down = (e: KeyboardEvent) => {
      if (wb().switcher && e.key === "Escape") {
        e.preventDefault();
        switcherCancel();
      }
    };
    window.addEventListener("keyup", up, true);
    window.addEventListener("keydown", down, true);
    window.addEventListener("blur", switcherCancel);
    return () => {
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("blur", switcherCancel);
    };
  }, []);

  // Quit rules on the window's close request, dropped files, focus.
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      currentWindow.onCloseRequested(async (event) => {
        await flushAll();
        if (!(await confirmQuit())) event.preventDefault();
      }),
      currentWindow.onDragDropEvent((e) => {
        if (e.type === "leave") {
          useWorkbench.setState({ dropLeaf: null });
          return;
        }
        const el = document.elementFromPoint(e.position.x, e.position.y)?.closest<HTMLElement>("[data-leaf-id]");
        const leafId = el ? Number(el.dataset.leafId) : null;
        if (e.type === "drop") {
          useWorkbench.setState({ dropLeaf: null });
          if (leafId !== null && e.paths.length > 0) void typePaths(leafId, e.paths);
        } else useWorkbench.setState({ dropLeaf: leafId });
      }),
      currentWindow.onFocusChanged((focused) => {
        useWorkbench.setState({ windowFocused: focused });
        if (!focused) void flushAll();
      }),
    ];
    const flush = () => void flushAll();
    const onVisibility = () => document.visibilityState === "hidden" && flush();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("beforeunload", flush);
    return () => {
      for (const p of offs) p.then((off) => off(), () => {});
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("beforeunload", flush);
      flush();
    };
  }, []);

  // Watching the folders of open files.
  useEffect(() => {
    const watches = new FolderWatches();
    watches.update(wb().tabs.tabs);
    let last = wb().tabs.tabs;
    return useWorkbench.subscribe((s) => {
      if (s.tabs.tabs === last) return;
      last = s.tabs.tabs;
      watches.update(last);
    });
  }, []);

  // The side bar's collapsed state drives its panel.
  useEffect(() => {
    const p = sidebarRef.current;
    if (!p) return;
    if (sidebar.collapsed && !p.isCollapsed()) p.collapse();
    if (!sidebar.collapsed && p.isCollapsed()) p.expand();
  }, [sidebar.collapsed, sidebarRef]);

  return (
    <div className={`vorn-frame wb-root${zen ? " wb-zen" : ""}`}>
      {zen ? null : <TitleBar />}
      <div className="wb-body">
        <Group orientation="horizontal" className="wb-main-group">
          <Panel
            id="sidebar"
            panelRef={sidebarRef}
            defaultSize={sidebar.collapsed ? 0 : sidebar.width}
            minSize={SIDEBAR_MIN}
            maxSize={SIDEBAR_MAX}
            collapsible
            collapsedSize={0}
            groupResizeBehavior="preserve-pixel-size"
            className="wb-sidebar-panel"
            onResize={(size) => {
              const px = Math.round(size.inPixels);
              if (px === 0) {
                if (!wb().sidebar.collapsed) setSidebarCollapsed(true);
              } else {
                if (wb().sidebar.collapsed) setSidebarCollapsed(false);
                if (px >= SIDEBAR_MIN && px <= SIDEBAR_MAX && px !== wb().sidebar.width) setSidebarWidth(px);
              }
            }}
          >
            <SideBar />
          </Panel>
          <Separator className="wb-sidebar-sep" />
          <Panel id="main" minSize="30%" className="wb-main-panel">
            <div className="wb-main-col">
              <TabArea />
              {AiPanel ? <AiPanel /> : null}
            </div>
          </Panel>
        </Group>
      </div>
      {zen ? null : <StatusBar />}
      {Palette && palette ? <Palette mode={palette} root={root} onClose={() => useWorkbench.setState({ palette: null })} /> : null}
      <WindowTitle />
      <Switcher />
      <NewFileDialog />
      <ConfirmDialog />
      <Toaster />
    </div>
  );
}

// The window title follows the explorer root and the active tab. Its own component: a title that
// changes with every tab switch would otherwise draw the whole frame again.
function WindowTitle() {
  const title = useWorkbench((s) => windowTitle(lastSegment(explorerRoot(s.tabs, s.launchCwd, s.home)), activeTitleLabel(s.tabs)));
  useEffect(() => {
    document.title = title;
    currentWindow.setTitle(title).catch(() => {});
  }, [title]);
  return null;
}
