// The update prompt of the main window and the update button of the About tab, each on its own state.
import { useEffect, useState, useSyncExternalStore } from "react";

import { opener } from "../frame/shell";
import { clock } from "../lib/clock";
import "./update.css";
import { buttonLabel, createUpdater, formatBytes, isReleasePageUrl, type Updater, type UpdaterDeps } from "./state";

export function useUpdater({ autoCheck = true, deps }: { autoCheck?: boolean; deps?: UpdaterDeps } = {}) {
  const [u] = useState<Updater>(() => createUpdater(deps));
  const state = useSyncExternalStore(u.subscribe, u.get);
  useEffect(() => {
    if (autoCheck) void u.check();
  }, [autoCheck, u]);
  return { state, check: u.check, install: u.install, dismiss: u.dismiss };
}

const DISTROS = [
  { id: "arch", label: "Arch", command: () => "yay -S vorn-bin" },
  { id: "debian", label: "Debian / Ubuntu", command: (v: string) => `sudo apt install ./Vorn_${v}_amd64.deb` },
  { id: "fedora", label: "Fedora / RHEL", command: (v: string) => `sudo dnf install ./Vorn-${v}-1.x86_64.rpm` },
];

function CopyCommand({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    return clock.after(1500, () => setCopied(false));
  }, [copied]);
  return (
    <div className="up-command">
      <code>$ {text}</code>
      <button type="button" className="wb-btn" onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => {})}>
        {copied ? "Copied" : "Copy"}
      </button>
    </div>
  );
}

export function UpdatePrompt({ deps }: { deps?: UpdaterDeps } = {}) {
  const { state, install, dismiss } = useUpdater({ deps });
  const [distro, setDistro] = useState("debian");
  const open = state.kind === "available" || state.kind === "manual-available" || state.kind === "downloading" || state.kind === "ready";
  if (!open) return null;
  const close = () => {
    if (state.kind === "available" || state.kind === "manual-available") dismiss();
  };
  const version = state.kind === "available" ? state.update.version : state.kind === "manual-available" ? state.info.version : "";
  const title = state.kind === "ready" ? "Update ready" : state.kind === "downloading" ? "Downloading update…" : `Vorn v${version} is available`;
  let text = "";
  if (state.kind === "ready") text = "Restart Vorn to finish installing.";
  else if (state.kind === "downloading")
    text =
      state.contentLength !== null
        ? `${Math.round((state.downloaded / state.contentLength) * 100)}% — ${formatBytes(state.downloaded)}`
        : formatBytes(state.downloaded);
  else if (state.kind === "manual-available")
    text = `You're on v${state.info.currentVersion}. Pick your distro and run the command, or grab the package from GitHub.`;
  else if (state.kind === "available") text = state.update.body || "A new version is ready to install.";
  const chosen = DISTROS.find((d) => d.id === distro) ?? DISTROS[1]!;
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()} onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className="wb-dialog up-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <p className="up-text">{text}</p>
        {state.kind === "downloading" ? (
          state.contentLength !== null ? (
            <progress max={state.contentLength} value={state.downloaded} />
          ) : (
            <progress aria-label="Downloading" />
          )
        ) : null}
        {state.kind === "manual-available" ? (
          <>
            <div className="up-distros" role="radiogroup" aria-label="Distribution">
              {DISTROS.map((d) => (
                <button key={d.id} type="button" role="radio" aria-checked={d.id === distro} className={`wb-btn${d.id === distro ? " wb-btn-primary" : ""}`} onClick={() => setDistro(d.id)}>
                  {d.label}
                </button>
              ))}
            </div>
            <CopyCommand text={chosen.command(state.info.version)} />
          </>
        ) : null}
        <div className="wb-dialog-buttons">
          {state.kind === "available" ? (
            <>
              <button type="button" className="wb-btn" onClick={dismiss}>
                Later
              </button>
              <button type="button" className="wb-btn wb-btn-primary" onClick={() => void install()}>
                Install &amp; restart
              </button>
            </>
          ) : null}
          {state.kind === "manual-available" ? (
            <>
              <button type="button" className="wb-btn" onClick={dismiss}>
                Later
              </button>
              <button
                type="button"
                className="wb-btn wb-btn-primary"
                onClick={() => {
                  if (isReleasePageUrl(state.info.releaseUrl)) void opener.openUrl(state.info.releaseUrl).catch(() => {});
                }}
              >
                Download package
              </button>
            </>
          ) : null}
        </div>
      </div>
    </div>
  );
}

export function UpdateButton({ deps }: { deps?: UpdaterDeps } = {}) {
  const { state, check, install } = useUpdater({ autoCheck: false, deps });
  const busy = state.kind === "checking" || state.kind === "downloading" || state.kind === "ready";
  const percent =
    state.kind === "downloading" && state.contentLength ? Math.min(100, Math.round((state.downloaded / state.contentLength) * 100)) : null;
  return (
    <div className="up-about">
      <button
        type="button"
        className="wb-btn"
        disabled={busy}
        onClick={() => void (state.kind === "available" ? install() : check({ manual: true }))}
      >
        {buttonLabel(state)}
      </button>
      {state.kind === "error" ? <div className="st-card-error" role="alert">{state.message}</div> : null}
      {percent !== null ? <div className="st-hint">{percent}%</div> : null}
    </div>
  );
}
