// Ids the assistant hands out: a prefix, the time in base 36 and a random base-36 tail.
import { clock } from "../../lib/clock";

function tail(n: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(n));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

export const newId = (prefix: string, n = 6) => `${prefix}${clock.now().toString(36)}-${tail(n)}`;
export const sessionId = () => newId("s-");
export const selectionId = () => newId("sel-");
export const snippetId = () => newId("sn-", 4);
