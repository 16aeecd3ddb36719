// The server probe behind "Test", and a stored key as shown.
import { useEffect, useState } from "react";

import { lmPing } from "../frame/calls";

// A stored key as shown: short keys as bullets only, longer ones by their first and last four.
export function maskKey(key: string): string {
  const chars = [...key];
  if (chars.length <= 8) return "•".repeat(chars.length);
  return `${chars.slice(0, 4).join("")}${"•".repeat(8)}${chars.slice(-4).join("")}`;
}

type Probe = "idle" | "testing" | "ok" | "failed";

const PROBE_TEXT: Record<Exclude<Probe, "idle">, string> = {
  testing: "Testing…",
  ok: "Reachable — server responded.",
  failed: "Could not reach the server.",
};

// "Test": asks the back end to reach the server's model list; a newer probe replaces an older one.
export function ProbeButton({ baseUrl }: { baseUrl: string }) {
  const [state, setState] = useState<{ probe: Probe; seq: number }>({ probe: "idle", seq: 0 });
  useEffect(() => setState((s) => ({ probe: "idle", seq: s.seq + 1 })), [baseUrl]);
  const run = () => {
    const seq = state.seq + 1;
    setState({ probe: "testing", seq });
    const settle = (probe: Probe) => setState((s) => (s.seq === seq ? { probe, seq } : s));
    lmPing(baseUrl).then(
      (status) => settle(typeof status === "number" && status > 0 ? "ok" : "failed"),
      () => settle("failed"),
    );
  };
  return (
    <div className="st-probe">
      <button type="button" className="wb-btn" onClick={run}>
        Test
      </button>
      {state.probe !== "idle" ? <span className={`st-probe-${state.probe}`}>{PROBE_TEXT[state.probe]}</span> : null}
    </div>
  );
}
