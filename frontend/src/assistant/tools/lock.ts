// One change at a time per file: the mutating file tools read, change and write, and several
// calls of one step run at once; without this the later write drops the earlier change.
const tails = new Map<string, Promise<unknown>>();

export function withPathLock<T>(path: string, run: () => Promise<T>): Promise<T> {
  const prev = tails.get(path) ?? Promise.resolve();
  const next = prev.then(run, run);
  const tail = next.catch(() => undefined);
  tails.set(path, tail);
  void tail.then(() => {
    if (tails.get(path) === tail) tails.delete(path);
  });
  return next;
}
