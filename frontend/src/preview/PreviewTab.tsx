// The view of a preview tab: an address bar with the port presets, and the page in a frame that is
// released after the tab has been hidden for a while.
import { useEffect, useRef, useState, type ComponentType } from "react";

import { opener } from "../frame/shell";
import { clock } from "../lib/clock";
import { ContextMenu } from "../ui/menu";
import { registerPreviewHandle } from "../workbench/editors";
import { updateTab, type PreviewTab } from "../workbench/tabs";
import { setTabs, useWorkbench } from "../workbench/store";
import type { TabViewProps } from "../workbench/views";
import { frameable, isLoopback, normalizeAddress, NOT_WEB, PORT_PRESETS } from "./address";
import { noServer, probePort } from "./probe";
import "./preview.css";

export const SUSPEND_AFTER_MS = 30000;

function PreviewTabView({ tab, visible }: TabViewProps<PreviewTab>) {
  const [text, setText] = useState(tab.url);
  const [error, setError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const [suspended, setSuspended] = useState(false);
  const [ports, setPorts] = useState<{ x: number; y: number } | null>(null);
  const [probing, setProbing] = useState<number | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const url = tab.url;

  useEffect(() => setText(url), [url]);

  const reload = () => {
    setSuspended(false);
    setReloads((n) => n + 1);
  };
  const go = (target: string) => {
    if (!frameable(target)) {
      setError(NOT_WEB);
      return;
    }
    setError(null);
    if (target === url) reload();
    else setTabs((s) => updateTab(s, tab.id, { url: target }));
  };
  const submit = () => {
    const a = normalizeAddress(text);
    if ("error" in a) setError(a.error);
    else go(a.url);
  };

  useEffect(
    () =>
      registerPreviewHandle(tab.id, {
        reload,
        focusAddressBar: () => input.current?.focus(),
        getUrl: () => url,
      }),
    [tab.id, url],
  );

  // A new tab's address bar takes the focus.
  const focusMe = useWorkbench((s) => s.focusAddressOf === tab.id);
  useEffect(() => {
    if (!focusMe) return;
    input.current?.focus();
    useWorkbench.setState({ focusAddressOf: null });
  }, [focusMe]);

  // Hidden for a while, the frame goes; shown again, it loads afresh.
  useEffect(() => {
    if (visible) {
      setSuspended((was) => {
        if (was) setReloads((n) => n + 1);
        return false;
      });
      return;
    }
    return clock.after(SUSPEND_AFTER_MS, () => setSuspended(true));
  }, [visible]);

  const choosePort = async (port: number) => {
    setProbing(port);
    const up = await probePort(port);
    setProbing(null);
    setPorts(null);
    if (up) go(`http://localhost:${port}`);
    else setError(noServer(port));
  };

  const shown = url !== "" && frameable(url);
  return (
    <div className="pv-tab">
      <div className="pv-bar">
        <input
          ref={input}
          className="pv-address"
          value={text}
          placeholder="http://localhost:3000"
          spellCheck={false}
          aria-label="Address"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") submit();
            else if (e.key === "Escape") {
              e.preventDefault();
              setText(url);
              input.current?.blur();
            }
          }}
        />
        <button
          type="button"
          className="wb-btn pv-ports"
          title="Common dev-server ports"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setPorts({ x: r.left, y: r.bottom + 4 });
          }}
        >
          Ports
        </button>
        <button type="button" className="wb-btn" title="Reload" onClick={reload}>
          Reload
        </button>
        <button type="button" className="wb-btn" title="Open in system browser" disabled={!shown} onClick={() => void opener.openUrl(url).catch((e) => setError(String(e)))}>
          Open in system browser
        </button>
      </div>
      {error ? (
        <div className="pv-error" role="alert">
          <span>{error}</span>
          <button type="button" className="wb-btn" onClick={() => setError(null)}>
            Dismiss
          </button>
        </div>
      ) : null}
      {shown && !isLoopback(url) ? (
        <div className="pv-notice">Many public sites refuse to embed (X-Frame-Options). If the page is blank, open it externally.</div>
      ) : null}
      {!shown ? (
        <div className="pv-empty">
          <div className="pv-empty-title">Nothing to preview yet</div>
          <div>
            Type a URL above, or open the Ports dropdown to jump straight to your running dev server. Public sites often block embedding — open them in your
            browser via the link icon if you see a blank page.
          </div>
        </div>
      ) : suspended ? (
        <div className="pv-empty">
          <div className="pv-empty-title">Preview suspended</div>
          <div>Released to free memory after sitting in the background.</div>
          <button type="button" className="wb-btn" onClick={reload}>
            Reload
          </button>
        </div>
      ) : (
        <iframe
          key={reloads}
          className="pv-frame"
          src={url}
          title="Preview"
          sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads"
          referrerPolicy="no-referrer"
          allow="clipboard-read; clipboard-write; fullscreen"
        />
      )}
      {ports ? (
        <ContextMenu x={ports.x} y={ports.y} onClose={() => setPorts(null)}>
          {PORT_PRESETS.map((p) => (
            <button
              key={p.port}
              type="button"
              role="menuitem"
              className="wb-menuitem"
              title={p.hint}
              onClick={(e) => {
                e.stopPropagation();
                void choosePort(p.port);
              }}
            >
              <span className="wb-menuitem-label">{p.label}</span>
              <span className="wb-menuitem-hint">{probing === p.port ? "checking…" : `:${p.port}`}</span>
            </button>
          ))}
        </ContextMenu>
      ) : null}
    </div>
  );
}

export const PreviewTabViewComponent = PreviewTabView as ComponentType<TabViewProps>;
