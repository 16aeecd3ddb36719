// One key-value store file of the assistant, loaded on first use (again after a failed load), saving
// itself 200 ms after a change.
import { Store } from "../../frame/shell";

export function storeFile(path: string): { get(): Promise<Store>; reset(): void } {
  let loading: Promise<Store> | null = null;
  return {
    get() {
      loading ??= Store.load(path, { defaults: {}, autoSave: 200 }).catch((e) => {
        loading = null;
        throw e;
      });
      return loading;
    },
    reset() {
      loading = null;
    },
  };
}
