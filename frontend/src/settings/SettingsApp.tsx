import { useEffect, useState } from "react";

import { listen } from "../frame/bridge";

// The settings window's root: it follows "vorn:settings-tab" until the settings pages fill it.
export function SettingsApp({ initialTab }: { initialTab: string | null }) {
  const [tab, setTab] = useState(initialTab);
  useEffect(() => {
    let off: (() => void) | undefined;
    listen<string>("vorn:settings-tab", (e) => setTab(e.payload)).then((u) => (off = u), () => {});
    return () => off?.();
  }, []);
  return <div className="vorn-frame" data-tab={tab ?? ""} />;
}
