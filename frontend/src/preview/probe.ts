// Whether a dev server listens on a local port: any answer within the time limit counts.
import { clock } from "../lib/clock";

export const PROBE_LIMIT_MS = 900;
export const noServer = (port: number) => `No server listening on :${port}.`;

export async function probePort(port: number, fetcher: typeof fetch = fetch): Promise<boolean> {
  const ctl = new AbortController();
  const cancel = clock.after(PROBE_LIMIT_MS, () => ctl.abort());
  try {
    await fetcher(`http://localhost:${port}`, { method: "GET", mode: "no-cors", cache: "no-store", signal: ctl.signal });
    return true;
  } catch {
    return false;
  } finally {
    cancel();
  }
}
