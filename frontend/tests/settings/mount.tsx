// The settings window's page mounted on the in-memory shell, with what its controls need: typing,
// choosing, clicking, pressing keys, and the stored preferences.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach } from "vitest";

import { initPrefs, resetPrefsStateForTests } from "../../src/prefs/state";
import { PREFS_FILE, resetPrefsStoreForTests } from "../../src/prefs/store";
import { allShortcuts } from "../../src/app/shortcuts";
import { installSettingsPages, setShortcutList, SettingsApp } from "../../src/settings";
import { flush, installFakeShell, type FakeShell } from "../shell-fakes";
import "../workbench/dom";

installSettingsPages();
setShortcutList(allShortcuts(false));

let unmounts: (() => void)[] = [];
afterEach(() => {
  unmounts.forEach((u) => u());
  unmounts = [];
});

export interface Mounted {
  shell: FakeShell;
  el: HTMLElement;
  stored(): Record<string, unknown>;
}

export async function mountSettings(tab: string | null, seed: Record<string, unknown> = {}, arrange?: (shell: FakeShell) => void): Promise<Mounted> {
  resetPrefsStoreForTests();
  resetPrefsStateForTests();
  const shell = installFakeShell({ [PREFS_FILE]: seed });
  arrange?.(shell);
  const el = document.body.appendChild(document.createElement("div"));
  const root = createRoot(el);
  await act(async () => {
    root.render(<SettingsApp initialTab={tab} />);
    await initPrefs();
    await flush();
  });
  unmounts.push(() => {
    act(() => root.unmount());
    el.remove();
  });
  return { shell, el, stored: () => Object.fromEntries(shell.files.get(PREFS_FILE) ?? []) };
}

export const settle = () => act(async () => {
  await flush();
  await flush();
});

export function $(el: ParentNode, selector: string): HTMLElement {
  const found = el.querySelector<HTMLElement>(selector);
  if (!found) throw new Error(`nothing matches ${selector}`);
  return found;
}

// The row whose title is the text.
export function row(el: ParentNode, title: string): HTMLElement {
  const found = [...el.querySelectorAll<HTMLElement>(".st-row")].find((r) => r.querySelector(".st-row-title")?.textContent === title);
  if (!found) throw new Error(`no row "${title}"`);
  return found;
}

export const button = (el: ParentNode, text: string): HTMLButtonElement => {
  const found = [...el.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
};

export async function click(target: HTMLElement): Promise<void> {
  await act(async () => target.click());
  await settle();
}

// Sets a field's text the way typing does (React follows the native setter).
export async function typeText(input: HTMLInputElement | HTMLTextAreaElement, text: string): Promise<void> {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function choose(select: HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

export async function press(target: EventTarget, key: string, mods: Partial<KeyboardEventInit> = {}): Promise<KeyboardEvent> {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  await act(async () => void target.dispatchEvent(e));
  await settle();
  return e;
}

export async function leave(input: HTMLElement): Promise<void> {
  await act(async () => {
    input.focus();
    input.blur();
  });
  await settle();
}

// A slider moved through values the way a drag moves it, released at the end when asked.
export async function slide(input: HTMLInputElement, values: string[], { release }: { release: boolean }): Promise<void> {
  input.focus();
  for (const v of values) await typeText(input, v);
  if (release) await act(async () => void input.dispatchEvent(new Event("pointerup", { bubbles: true })));
  await settle();
}
