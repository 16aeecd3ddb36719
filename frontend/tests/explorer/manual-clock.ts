// A clock for the page's one clock slot that moves only when told to.
import type { Clock } from "../../src/lib/clock";

export function manualClock(start = 0): Clock & { advance(ms: number): void } {
  let t = start;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 1;
  return {
    now: () => t,
    after(ms, fn) {
      const id = next++;
      timers.push({ at: t + Math.max(0, ms), fn, id });
      return () => {
        timers = timers.filter((x) => x.id !== id);
      };
    },
    advance(ms) {
      const end = t + ms;
      for (;;) {
        const due = timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
        if (!due) break;
        timers = timers.filter((x) => x !== due);
        t = due.at;
        due.fn();
      }
      t = end;
    },
  };
}
