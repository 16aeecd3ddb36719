// The status-bar chip of the active file's language server: enable or install it, its state, and a
// popover with restart and disable.
import { useEffect, useRef, useState } from "react";

import { languageKey } from "../editor";
import { opener } from "../frame/shell";
import { usePrefs } from "../prefs/state";
import { setLspActivation } from "../prefs/store";
import { writeClipboard } from "../terminal";
import { clock } from "../lib/clock";
import type { StatusItemProps } from "../workbench/views";
import type { Preset } from "./presets";
import { fileKey, rootStateOf, useLsp, type SessionManager } from "./sessions";

export function makeChip(mgr: SessionManager, local: () => boolean) {
  return function LspChip({ tab }: StatusItemProps) {
    const path = tab && (tab.kind === "editor" || tab.kind === "markdown") ? tab.path : null;
    const override = tab && tab.kind === "editor" ? tab.overrideLanguage : null;
    const activation = usePrefs((p) => p.lspActivation);
    usePrefs((p) => p.lspCustomServers);
    const key = path ? languageKey(path, override ?? null) : null;
    const preset = key ? mgr.presetFor(key) : null;
    const state = preset ? activation[preset.id] : undefined;
    const detected = useLsp((s) => (preset ? s.detected[preset.command] : undefined));
    const failed = useLsp((s) => (preset && path ? rootStateOf(s, preset.id, path).failed : undefined));
    const unavailable = useLsp((s) => (preset && path ? s.unavailable[fileKey(preset.id, path)] : undefined));
    const status = useLsp((s) => (preset && path ? rootStateOf(s, preset.id, path).status : undefined));
    const [open, setOpen] = useState(false);
    useEffect(() => {
      if (preset && state === undefined && detected === undefined) void mgr.detect(preset.command);
    }, [preset, state, detected]);
    useEffect(() => setOpen(false), [preset?.id]);
    if (!preset || !path || state === "dismissed" || !local()) return null;
    const dismiss = () => void setLspActivation(preset.id, "dismissed");
    if (state === undefined) {
      if (detected === undefined) return null;
      if (detected)
        return (
          <span className="wb-chip lsp-chip">
            <button type="button" className="lsp-chip-main" title={`Start ${preset.command} for this workspace`} onClick={() => void setLspActivation(preset.id, "enabled")}>
              Enable {preset.name} LSP
            </button>
            <DismissButton onClick={dismiss} />
          </span>
        );
      return (
        <span className="wb-chip lsp-chip">
          <button type="button" className="lsp-chip-main" onClick={() => setOpen(!open)}>
            Install {preset.name} LSP
          </button>
          <DismissButton onClick={dismiss} />
          {open ? <InstallPopover preset={preset} mgr={mgr} onClose={() => setOpen(false)} /> : null}
        </span>
      );
    }
    // No session and none on its way: the chip says why rather than "starting".
    const notStarted = failed === undefined && status === undefined ? unavailable : undefined;
    const dot =
      failed !== undefined || notStarted !== undefined ? "lsp-dot-failed" : status === "running" ? "lsp-dot-running" : status === "starting" ? "lsp-spinner" : "lsp-dot-idle";
    const title =
      failed !== undefined ? "Language server stopped" : notStarted !== undefined ? "Language server not started" : status === "running" ? "Language server active" : "Language server starting";
    return (
      <span className="wb-chip lsp-chip">
        <button type="button" className="lsp-chip-main" title={title} onClick={() => setOpen(!open)}>
          <span className={`lsp-dot ${dot}`} />
          {preset.name} LSP
        </button>
        {open ? (
          <Popover onClose={() => setOpen(false)}>
            <div className="lsp-pop-title">
              {failed !== undefined ? `${preset.name} language server stopped` : notStarted !== undefined ? `${preset.name} language server not started` : `${preset.name} language server`}
            </div>
            <div className="lsp-pop-text">
              {failed ?? notStarted ?? `${preset.command} is ${status === "running" ? "running" : "starting"} for this workspace.`}
            </div>
            <div className="lsp-pop-actions">
              <button type="button" className="wb-btn" onClick={() => (mgr.restart(preset.id), setOpen(false))}>
                Restart
              </button>
              <button type="button" className="wb-btn" onClick={() => (setOpen(false), void setLspActivation(preset.id, "dismissed"))}>
                Disable
              </button>
            </div>
          </Popover>
        ) : null}
      </span>
    );
  };
}

function DismissButton({ onClick }: { onClick(): void }) {
  return (
    <button type="button" className="lsp-chip-dismiss" title="Dismiss (you can re-enable from Settings)" onClick={onClick}>
      ×
    </button>
  );
}

function Popover({ children, onClose }: { children: React.ReactNode; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.parentElement?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [onClose]);
  return (
    <div ref={ref} className="lsp-popover" role="dialog">
      {children}
    </div>
  );
}

function InstallPopover({ preset, mgr, onClose }: { preset: Preset; mgr: SessionManager; onClose(): void }) {
  const [copied, setCopied] = useState(false);
  const [checking, setChecking] = useState(false);
  useEffect(() => {
    if (!copied) return;
    return clock.after(1500, () => setCopied(false));
  }, [copied]);
  const command = preset.install?.command ?? "";
  return (
    <Popover onClose={onClose}>
      <div className="lsp-pop-title">{preset.name} language server</div>
      <div className="lsp-pop-text">Vorn found no {preset.command} on your PATH. Install it, then check again:</div>
      {command ? (
        <div className="lsp-pop-command">
          <code>{command}</code>
          <button type="button" className="wb-btn" title="Copy command" onClick={() => void writeClipboard(command).then(() => setCopied(true))}>
            {copied ? "✓" : "Copy command"}
          </button>
        </div>
      ) : null}
      <div className="lsp-pop-actions">
        {preset.install?.docs ? (
          <button type="button" className="wb-btn" onClick={() => void opener.openUrl(preset.install?.docs ?? "").catch(() => {})}>
            Documentation
          </button>
        ) : null}
        <button
          type="button"
          className="wb-btn"
          disabled={checking}
          onClick={() => {
            setChecking(true);
            void mgr.checkAgain(preset.command).finally(() => setChecking(false));
          }}
        >
          {checking ? "Checking..." : "Check again"}
        </button>
      </div>
    </Popover>
  );
}
