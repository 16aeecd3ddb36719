// The window's start-up and flush moments, for the parts that keep state of their own: one boot step
// that replaces the start tab list (it marks start-up complete when it ends), and flushes that save
// at once when the document hides, the window loses focus, the page unloads or a close is asked.
import { activate } from "./tabs";
import { setTabs } from "./store";

let boot: (() => Promise<void>) | null = null;
const flushes = new Set<() => Promise<void>>();

export function setBoot(fn: () => Promise<void>): void {
  boot = fn;
}

export function addFlush(fn: () => Promise<void>): () => void {
  flushes.add(fn);
  return () => flushes.delete(fn);
}

// Start-up is complete: the active cold tab starts.
export function markBooted(): void {
  setTabs((s) => {
    const booted = { ...s, booted: true };
    return s.activeId !== null ? activate(booted, s.activeId) : booted;
  });
}

// Runs the boot step, or marks start-up complete when there is none; the step marks it itself.
export async function runBoot(): Promise<void> {
  if (boot) await boot();
  else markBooted();
}

// Every flush, each failure swallowed.
export async function flushAll(): Promise<void> {
  await Promise.all([...flushes].map((f) => f().catch(() => {})));
}
