// The one clock for fixed delays: tests replace it (or the timers it reads) to step through time.
export interface Clock {
  after(ms: number, fn: () => void): () => void;
  now(): number;
}

const real: Clock = {
  after(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  now: () => Date.now(),
};

let current: Clock = real;

export const clock: Clock = {
  after: (ms, fn) => current.after(ms, fn),
  now: () => current.now(),
};

export function setClock(c: Clock | null): void {
  current = c ?? real;
}

// A clock that moves only when told to.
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
