// How long a toast stays, on the injected clock: the kind's own time unless the toast gives one, and
// a toast that replaced another by its id keeps its own time.
import { afterEach, expect, test } from "vitest";

import { manualClock, setClock } from "../../src/lib/clock";
import { toast, useToasts } from "../../src/ui/toasts";

afterEach(() => setClock(null));

const texts = () => useToasts.getState().toasts.map((t) => t.text);

test("plain and warning toasts stay 5 s, errors 8 s, a given duration its own time", () => {
  const clock = manualClock();
  setClock(clock);
  useToasts.setState({ toasts: [] });
  toast("plain");
  toast("warning", "warning");
  toast("error", "error");
  toast("long", "plain", undefined, { duration: 15_000 });
  clock.advance(4_999);
  expect(texts()).toEqual(["plain", "warning", "error", "long"]);
  clock.advance(1);
  expect(texts()).toEqual(["error", "long"]);
  clock.advance(3_000);
  expect(texts()).toEqual(["long"]);
  toast("again", "plain", "fixed");
  clock.advance(4_000);
  toast("replaced", "plain", "fixed");
  clock.advance(1_000);
  expect(texts()).toEqual(["long", "replaced"]);
  clock.advance(7_000);
  expect(texts()).toEqual([]);
});
