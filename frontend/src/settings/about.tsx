// The About page: product, version, build, identifier and the project's links.
import { useEffect, useState } from "react";

import { shellValues } from "../frame/bridge";
import { app, opener } from "../frame/shell";
import { UpdateButton } from "../update";
import { PageHeader } from "./controls";

// The project's addresses are build settings.
export const REPOSITORY_URL: string = import.meta.env.VITE_VORN_REPOSITORY_URL || "https://github.com/vorn-studio/vorn-app";
export const WEBSITE_URL: string = import.meta.env.VITE_VORN_WEBSITE_URL || "https://github.com/vorn-studio";

const SYSTEM_NAMES: Record<string, string> = {
  macos: "macOS",
  windows: "Windows",
  linux: "Linux",
  ios: "iOS",
  android: "Android",
  freebsd: "FreeBSD",
};

// "Linux · x86_64 · v1.2.3"; without system facts only "v1.2.3".
export function buildLine(version: string, os: { platform: string; arch: string } | undefined): string {
  if (!os) return `v${version}`;
  return `${SYSTEM_NAMES[os.platform] ?? os.platform} · ${os.arch} · v${version}`;
}

function useAnswer(ask: () => Promise<string>): string | null {
  const [value, setValue] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    ask().then(
      (v) => live && setValue(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [ask]);
  return value;
}

const open = (url: string) => () => void opener.openUrl(url).catch((e) => console.error("[vorn] open failed:", e));

export function AboutPage() {
  const name = useAnswer(app.getName);
  const version = useAnswer(app.getVersion);
  const identifier = useAnswer(app.getIdentifier);
  const os = shellValues()?.os;
  return (
    <div className="st-page st-about">
      <PageHeader title="About" />
      <div className="st-about-card">
        <img src="/logo.png" alt="" width={64} height={64} />
        <div>
          <div className="st-about-name">{name ?? ""}</div>
          <div className="st-row-desc">Open-source AI-native terminal emulator</div>
          <div className="st-about-version">v{version ?? "—"}</div>
        </div>
      </div>
      <UpdateButton />
      <dl className="st-facts">
        <dt>Build</dt>
        <dd data-fact="build">{version === null ? "" : buildLine(version, os)}</dd>
        <dt>Bundle ID</dt>
        <dd data-fact="identifier">{identifier ?? ""}</dd>
      </dl>
      <div className="st-buttons">
        <button type="button" className="wb-btn" onClick={open(REPOSITORY_URL)}>
          Source code
        </button>
        <button type="button" className="wb-btn" onClick={open(WEBSITE_URL)}>
          Website
        </button>
      </div>
      <div className="st-buttons">
        <button type="button" className="wb-btn" onClick={open(REPOSITORY_URL)}>
          Repository
        </button>
        <button type="button" className="wb-btn" onClick={open(`${REPOSITORY_URL}/issues/new`)}>
          Report an issue
        </button>
      </div>
    </div>
  );
}
