// The command registry of the main window: every action that a key, the palette or a menu can
// start is one command {id, title, keys, when, run}. The workbench and each feature register
// their own; the one key dispatcher, the palette and the menus read them from here.
import { create } from "zustand";

import { isMac } from "../frame/platform";
import {
  bindingLabel,
  effectiveBindings,
  findShortcut,
  formatBinding,
  shortcutTable,
  type Binding,
  type Overrides,
  type ShortcutDef,
  type ShortcutGroup,
} from "./shortcuts";

export interface Command {
  id: string;
  title: string;
  // Default bindings; the `shortcuts` preference may replace them.
  keys: Binding[];
  group?: ShortcutGroup;
  // Holding the key repeats the action.
  repeat?: boolean;
  // False leaves the press (or the palette entry) alone.
  when?: (e?: KeyboardEvent) => boolean;
  run: (e?: KeyboardEvent) => void;
}

const table = shortcutTable(isMac);
const tableById = new Map(table.map((d) => [d.id, d]));

export const useCommands = create<{ commands: Map<string, Command>; overrides: Overrides }>(() => ({
  commands: new Map(),
  overrides: {},
}));

export type CommandInit = Omit<Command, "title" | "keys"> & { title?: string; keys?: Binding[] };

// A command of the shortcut table takes its title, group, keys and repeat from there unless given.
function complete(c: CommandInit): Command {
  const def = tableById.get(c.id);
  return {
    ...c,
    title: c.title ?? def?.label ?? c.id,
    keys: c.keys ?? def?.defaultBindings ?? [],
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

export const command = (id: string): Command | undefined => useCommands.getState().commands.get(id);

export function setShortcutOverrides(overrides: unknown): void {
  useCommands.setState({ overrides: overrides && typeof overrides === "object" ? (overrides as Overrides) : {} });
}

// What the dispatcher walks: the shortcut table in its order (entries without a command stop the
// walk, leaving the press alone), then the other commands that have keys.
export function dispatchList(commands: Map<string, Command>): ShortcutDef[] {
  const out: ShortcutDef[] = table.map((d) => {
    const c = commands.get(d.id);
    return c ? { ...d, defaultBindings: c.keys } : d;
  });
  for (const c of commands.values()) {
    if (tableById.has(c.id) || c.keys.length === 0) continue;
    out.push({ id: c.id, label: c.title, group: c.group ?? "General", defaultBindings: c.keys, ...(c.repeat ? { allowRepeat: true } : {}) });
  }
  return out;
}

// The focus (or the press) is inside a terminal pane of the workbench.
export const focusInTerminal = (e?: Event) => {
  const el = (e?.target instanceof Element ? e.target : null) ?? document.activeElement;
  return !!el?.closest("[data-terminal-leaf]");
};

// The key dispatcher: one capture-phase listener on the window.
export function installDispatcher(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    const { commands, overrides } = useCommands.getState();
    const def = findShortcut(dispatchList(commands), overrides, e, focusInTerminal(e));
    if (!def) return;
    const c = commands.get(def.id);
    if (!c || (c.when && !c.when(e))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    c.run(e);
  };
  target.addEventListener("keydown", onKey, true);
  return () => target.removeEventListener("keydown", onKey, true);
}

// The first effective binding of a command.
function firstBinding(id: string, overrides: Overrides): Binding | undefined {
  const c = command(id);
  const def = c ? { id, label: c.title, group: c.group ?? "General", defaultBindings: c.keys } : tableById.get(id);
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
  if (!c || (c.when && !c.when())) return false;
  c.run();
  return true;
}
