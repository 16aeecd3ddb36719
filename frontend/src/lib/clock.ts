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
