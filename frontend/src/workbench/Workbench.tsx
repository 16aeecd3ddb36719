// The main window's root. The workbench proper (tabs, panes, side bar) builds on this frame.
export function Workbench({ launchDir }: { launchDir: string | null }) {
  return (
    <div className="vorn-frame" data-launch-dir={launchDir ?? ""}>
      <div id="terminal" />
    </div>
  );
}
