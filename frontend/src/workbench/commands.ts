// The command registry of the main window: every action that a key, the palette or a menu can
// start is one command {id, title, keys, when, run}, `when` being the context its keys act in. The
// workbench and each feature register their own, with their default keys; the one key dispatcher,
// the palette and the menus read them from here.
import { create } from "zustand";

import { isMac } from "../frame/platform";
import { shortcutOverrides } from "../prefs/store";
import {
  bindingLabel,
  effectiveBindings,
  findShortcut,
  formatBinding,
  shortcutTable,
  type Binding,
  type Overrides,
  type Focus,
  type Phase,
  type ShortcutDef,
  type ShortcutGroup,
  type When,
} from "./shortcuts";

export interface Command {
  id: string;
  title: string;
  // Default bindings; the `shortcuts` preference may replace them.
  keys: Binding[];
  group?: ShortcutGroup;
  // Holding the key repeats the action.
  repeat?: boolean;
  // Where the keys act (see `When`).
  when: When;
  // False leaves the press (or the palette entry) alone.
  enabled?: (e?: KeyboardEvent) => boolean;
  run: (e?: KeyboardEvent) => void;
}

const table = shortcutTable(isMac);
const tableById = new Map(table.map((d) => [d.id, d]));

export const useCommands = create<{ commands: Map<string, Command>; overrides: Overrides }>(() => ({
  commands: new Map(),
  overrides: {},
}));

export type CommandInit = Omit<Command, "title" | "keys" | "when"> & { title?: string; keys?: Binding[]; when?: When };

// A command of the workbench's shortcut table takes its title, group, keys, context and repeat from
// there unless given; any other acts in the workbench's context.
function complete(c: CommandInit): Command {
  const def = tableById.get(c.id);
  return {
    ...c,
    title: c.title ?? def?.label ?? c.id,
    keys: c.keys ?? def?.defaultBindings ?? [],
    when: c.when ?? def?.when ?? "workbench",
    ...(def && !c.group ? { group: def.group } : {}),
    ...(def?.allowRepeat && c.repeat === undefined ? { repeat: true } : {}),
  };
}

// Registers commands (a later registration of an id replaces the earlier one); answers the undo.
export function registerCommands(list: CommandInit[]): () => void {
  const made = list.map(complete);
  useCommands.setState((s) => {
    const commands = new Map(s.commands);
    for (const c of made) commands.set(c.id, c);
    return { commands };
  });
  return () =>
    useCommands.setState((s) => {
      const commands = new Map(s.commands);
      for (const c of made) if (commands.get(c.id) === c) commands.delete(c.id);
      return { commands };
    });
}

// A feature's commands with their shortcuts: each of `runs` takes its title, group, keys, context and
// repeat from the definition of its id, and may give its own title.
export function withShortcuts(defs: ShortcutDef[], runs: Record<string, Omit<CommandInit, "id">>): CommandInit[] {
  const byId = new Map(defs.map((d) => [d.id, d]));
  return Object.entries(runs).map(([id, r]) => {
    const d = byId.get(id);
    if (!d) throw new Error(`no shortcut ${id}`);
    return { id, title: d.label, group: d.group, keys: d.defaultBindings, when: d.when, ...(d.allowRepeat ? { repeat: true } : {}), ...r };
  });
}

export const command = (id: string): Command | undefined => useCommands.getState().commands.get(id);

// Malformed entries (a hand-edited file) are dropped here too, so that no press can trip on one.
export function setShortcutOverrides(overrides: unknown): void {
  useCommands.setState({ overrides: shortcutOverrides(overrides) });
}

// What the dispatcher walks: the workbench's shortcut table in its order (entries without a command
// stop the walk, leaving the press alone), then the other commands that have keys.
export function dispatchList(commands: Map<string, Command>): ShortcutDef[] {
  const out: ShortcutDef[] = table.map((d) => {
    const c = commands.get(d.id);
    return c ? { ...d, defaultBindings: c.keys, when: c.when } : d;
  });
  for (const c of commands.values()) {
    if (tableById.has(c.id) || c.keys.length === 0) continue;
    out.push({ id: c.id, label: c.title, group: c.group ?? "General", defaultBindings: c.keys, when: c.when, ...(c.repeat ? { allowRepeat: true } : {}) });
  }
  return out;
}

const TEXT_INPUTS = new Set(["text", "search", "url", "email", "password", "tel", "number"]);

// What an element is for the keys: inside a terminal pane of the workbench (its line editor too), a
// text field, a CodeMirror view, or none of these; and the key panels (`data-key-panel`) around it.
export function focusAt(el: Element | null): Focus {
  const panels: string[] = [];
  for (let p = el?.closest<HTMLElement>("[data-key-panel]"); p; p = p.parentElement?.closest<HTMLElement>("[data-key-panel]"))
    panels.push(p.dataset.keyPanel ?? "");
  if (!el || el.closest("[data-terminal-leaf]")) return { kind: el ? "terminal" : null, panels };
  const field =
    el instanceof HTMLTextAreaElement ||
    (el instanceof HTMLInputElement && TEXT_INPUTS.has(el.type)) ||
    (el instanceof HTMLElement && el.isContentEditable && !el.closest(".cm-content"));
  return { kind: field ? "field" : el.closest(".cm-content") ? "editor" : null, panels };
}

// The same for a press (its target, else the active element).
export const focusOf = (e?: Event): Focus => focusAt((e?.target instanceof Element ? e.target : null) ?? document.activeElement);

// The focus (or the press) is inside a terminal pane of the workbench.
export const focusInTerminal = (e?: Event) => focusOf(e).kind === "terminal";

// Keys of features that are still loading. A press that one of them would take waits for them, so
// that it neither does nothing nor reaches the element (a shell) under it. Once they are in, a press
// taken on its way down is pressed again as a new one (the command runs, or the element gets the key
// if the command is not enabled); one taken on its way back, which the element has seen, runs the
// command alone.
interface Deferred {
  defs: ShortcutDef[];
  presses: { id: string; phase: Phase; target: EventTarget; e: KeyboardEvent }[];
}
let deferred: Deferred | null = null;

export function deferKeys(defs: ShortcutDef[], until: Promise<unknown>): void {
  const d: Deferred = { defs, presses: [] };
  deferred = d;
  const release = () => {
    if (deferred === d) deferred = null;
    for (const p of d.presses.splice(0)) {
      if (p.phase === "capture") pressAgain(p.target, p.e);
      else {
        const c = command(p.id);
        if (c && (!c.enabled || c.enabled(p.e))) c.run(p.e);
      }
    }
  };
  void until.then(release, release);
}

// What the dispatcher walks, then the deferred keys whose commands are not registered yet.
function withDeferred(list: ShortcutDef[], commands: Map<string, Command>): ShortcutDef[] {
  return deferred ? [...list, ...deferred.defs.filter((d) => !commands.has(d.id))] : list;
}

// The press once more, where it was aimed (else where the keys are now), with the key codes that
// terminals read.
function pressAgain(target: EventTarget, e: KeyboardEvent): void {
  const { key, code, location, ctrlKey, shiftKey, altKey, metaKey, repeat } = e;
  const again = new KeyboardEvent("keydown", { key, code, location, ctrlKey, shiftKey, altKey, metaKey, repeat, bubbles: true, cancelable: true, composed: true });
  for (const name of ["keyCode", "which", "charCode"] as const) Object.defineProperty(again, name, { value: e[name] });
  const to = target instanceof Node && !target.isConnected ? (document.activeElement ?? window) : target;
  to.dispatchEvent(again);
}

// The key dispatcher: one listener on the window for each way of a press, down to the focused
// element and back up (`findShortcut` says which keys act on which way).
export function installDispatcher(target: Window = window): () => void {
  const on = (phase: Phase) => (e: KeyboardEvent) => {
    const { commands, overrides } = useCommands.getState();
    const def = findShortcut(withDeferred(dispatchList(commands), commands), overrides, e, focusOf(e), phase);
    if (!def) return;
    const c = commands.get(def.id);
    if (!c && deferred?.defs.some((d) => d.id === def.id)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      deferred.presses.push({ id: def.id, phase, target: e.target ?? target, e });
      return;
    }
    if (!c || (c.enabled && !c.enabled(e))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    c.run(e);
  };
  const down = on("capture");
  const up = on("bubble");
  target.addEventListener("keydown", down, true);
  target.addEventListener("keydown", up, false);
  return () => {
    target.removeEventListener("keydown", down, true);
    target.removeEventListener("keydown", up, false);
  };
}

// The first effective binding of a command.
function firstBinding(id: string, overrides: Overrides): Binding | undefined {
  const c = command(id);
  const def = c ? { id, label: c.title, group: c.group ?? "General", defaultBindings: c.keys, when: c.when } : tableById.get(id);
  return def ? effectiveBindings(def, overrides)[0] : undefined;
}

// The chips of a command's first effective binding, joined by a blank; empty without one.
export const commandLabel = (id: string, overrides: Overrides = useCommands.getState().overrides) => bindingLabel(firstBinding(id, overrides));

// The chips alone, for views that join them their own way.
export const commandChips = (id: string) => formatBinding(firstBinding(id, useCommands.getState().overrides));

// The label, following overrides and registrations as they change.
export function useCommandLabel(id: string): string {
  const overrides = useCommands((s) => s.overrides);
  useCommands((s) => s.commands.get(id));
  return commandLabel(id, overrides);
}

// Runs a command from a menu or the palette, when it is enabled.
export function runCommand(id: string): boolean {
  const c = command(id);
  if (!c || (c.enabled && !c.enabled())) return false;
  c.run();
  return true;
}
