// The keyboard shortcuts of the main window: the workbench's own table (ids, labels, groups, default
// bindings and the context each acts in; features bring theirs with their commands), the helpers
// that write default bindings, the matching of key presses against bindings with the user's
// overrides from the `shortcuts` preference, the rule that decides who a press belongs to, and
// display chips.
import { isMac } from "../frame/platform";
import type { ShortcutBinding } from "../prefs/store";

export type Binding = ShortcutBinding;

// The heading a shortcut is listed under in the settings window.
export type ShortcutGroup = string;

// Where a command's keys act:
// - "app": everywhere, before a focused field or editor sees the key;
// - "workbench": everywhere, but a focused field, editor or panel that uses the key keeps it;
// - "editor": the same, and not while another field than the editor has the focus;
// - "terminal": only with the focus in a terminal;
// - "panel:<name>": only with the focus inside that panel, where it wins over the workbench's keys.
export type When = "app" | "workbench" | "editor" | "terminal" | `panel:${string}`;

export interface ShortcutDef {
  id: string;
  label: string;
  group: ShortcutGroup;
  defaultBindings: Binding[];
  when: When;
  allowRepeat?: boolean;
}

// The names of the contexts as the Shortcuts tab shows them, with what each means.
export const WHEN_LABELS: Record<"app" | "workbench" | "editor" | "terminal", { label: string; detail: string }> = {
  app: { label: "Everywhere", detail: "Also while typing in a field or the editor" },
  workbench: { label: "Workbench", detail: "Unless the focused field or editor uses the key itself" },
  editor: { label: "Editor", detail: "In the active editor, not while typing in another field" },
  terminal: { label: "Terminal", detail: "While a terminal has the focus" },
};

// The writers of default bindings and definitions, for macOS or not.
export function shortcutMakers(mac: boolean) {
  // The primary modifier: Meta on macOS, Ctrl elsewhere.
  const mod = (key: string, extra: Omit<Binding, "key"> = {}): Binding => ({ key, ...(mac ? { meta: true } : { ctrl: true }), ...extra });
  // The Ctrl keys a terminal turns into control characters belong to the shell while a terminal has
  // the focus (`isShellKey`). Outside macOS the actions bound to one also answer to a Ctrl+Shift
  // key, listed first so that menus and tooltips show the key that works everywhere.
  const cs = (key: string): Binding[] => (mac ? [] : [{ key, ctrl: true, shift: true }]);
  // The palette, new tab, close tab and settings are the application's: they act from any field.
  // The rest leave a key to the focused element when it uses the key itself.
  const def = (id: string, label: string, group: ShortcutGroup, defaultBindings: Binding[], allowRepeat?: boolean, when: When = "workbench"): ShortcutDef =>
    allowRepeat ? { id, label, group, defaultBindings, when, allowRepeat } : { id, label, group, defaultBindings, when };
  return { mod, cs, def, S: { shift: true }, A: { alt: true } };
}

// The workbench's own shortcuts, in the order the dispatcher tries them.
export function shortcutTable(mac: boolean = isMac): ShortcutDef[] {
  const { mod, cs, def: d, S, A } = shortcutMakers(mac);
  const app = (id: string, label: string, group: ShortcutGroup, defaultBindings: Binding[]) => d(id, label, group, defaultBindings, false, "app");
  return [
    app("commandPalette.open", "Open command palette", "General", [...cs("k"), mod("p")]),
    app("commandPalette.content", "Find in files", "General", [mod("p", S)]),
    app("settings.open", "Open settings", "General", [mod(",")]),
    app("tab.new", "New tab", "Tabs", [...cs("n"), mod("t")]),
    d("tab.newBlock", "New Blocks terminal", "Tabs", [mod("t", S)]),
    d("tab.newPrivate", "New private terminal", "Tabs", [...cs("r"), mod("r")]),
    d("tab.newPreview", "New web preview", "Tabs", [mod("o", S)]),
    d("tab.newEditor", "New editor tab", "Tabs", [...cs("m"), mod("e")]),
    app("tab.close", "Close tab or pane", "Tabs", [...cs("w"), mod("w")]),
    d("pane.splitRight", "Split pane right", "Panes", [...cs("\\"), mod("d")]),
    d("pane.splitDown", "Split pane down", "Panes", [mod("d", S)]),
    // Ctrl+Shift+] and [ step through the spaces.
    d("pane.focusNext", "Focus next pane", "Panes", [...cs("PageDown"), mod("]")]),
    d("pane.focusPrev", "Focus previous pane", "Panes", [...cs("PageUp"), mod("[")]),
    d("pane.swapLeft", "Swap pane left", "Panes", [mod("ArrowLeft", A)]),
    d("pane.swapRight", "Swap pane right", "Panes", [mod("ArrowRight", A)]),
    d("pane.swapUp", "Swap pane up", "Panes", [mod("ArrowUp", A)]),
    d("pane.swapDown", "Swap pane down", "Panes", [mod("ArrowDown", A)]),
    d("pane.source", "Toggle source panel", "Panes", [...cs("g"), mod("g")]),
    d("tab.next", "Next tab", "Tabs", [{ key: "Tab", ctrl: true }], true),
    d("tab.prev", "Previous tab", "Tabs", [{ key: "Tab", ctrl: true, shift: true }], true),
    d("tab.selectByIndex", "Jump to tab 1–9", "Tabs", [mod("1")]),
    d("search.focus", "Find in tab", "Search", [...cs("l"), mod("f")]),
    d("sidebar.toggle", "Toggle file explorer", "View", mac ? [mod("b"), mod("b", S)] : [mod("b", S), mod("b")]),
    d("explorer.focus", "Toggle file explorer focus", "View", [mod("e", S)]),
    d("view.zoomIn", "Zoom in", "View", [mod("="), mod("+", S)], true),
    d("view.zoomOut", "Zoom out", "View", [mod("-"), mod("_", S)], true),
    d("view.zoomReset", "Reset zoom", "View", [mod("0")]),
    d("view.zenMode", "Toggle zen mode", "View", [mod("'", S)]),
  ];
}

// The character a physical key stands for when Alt or Shift changed the produced one.
const PHYSICAL: Record<string, string> = {
  Backslash: "\\",
  Slash: "/",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  Space: " ",
};

export function physicalChar(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return (letter[1] as string).toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1] as string;
  return PHYSICAL[code] ?? null;
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
  // An element on the way took the press.
  defaultPrevented?: boolean;
}

// Alt and Shift change the character a key types (Shift+] types "}" on a US layout), so bindings
// with them also match through the physical key. Under Shift only where the press typed no letter
// or digit of its own: on other layouts a letter's physical key may stand for another letter.
function physicalMatch(e: KeyPress, b: Binding): boolean {
  if (!e.code || !(b.alt || (b.shift && !/^[\p{L}\p{N}]$/u.test(e.key)))) return false;
  return physicalChar(e.code) === b.key.toLowerCase();
}

export function matches(e: KeyPress, b: Binding, id: string): boolean {
  if (id === "tab.selectByIndex") {
    if (!/^[1-9]$/.test(e.key)) return false;
  } else if (e.key.toLowerCase() !== b.key.toLowerCase() && !physicalMatch(e, b)) {
    return false;
  }
  return e.ctrlKey === !!b.ctrl && e.shiftKey === !!b.shift && e.altKey === !!b.alt && e.metaKey === !!b.meta;
}

export type Overrides = Record<string, Binding[]>;

const hasOverride = (def: ShortcutDef, overrides: Overrides) =>
  Object.prototype.hasOwnProperty.call(overrides, def.id) && Array.isArray(overrides[def.id]);

// The override list when one exists (even empty), else the defaults.
export const effectiveBindings = (def: ShortcutDef, overrides: Overrides): Binding[] =>
  hasOverride(def, overrides) ? (overrides[def.id] as Binding[]) : def.defaultBindings;

// A terminal's own keys: the Ctrl presses it turns into control characters. Ctrl with a letter (end
// of input, history search, word and line editing, job control), with [ \ ] (ESC, which vim users
// type for Escape, FS, GS) or Space (NUL), and Ctrl+^, Ctrl+_ and Ctrl+@, which most layouts type
// with Shift. The digit row's old aliases for these (Ctrl+3 for ESC...) stay the tab keys.
const CONTROL_CODES = new Set(["BracketLeft", "Backslash", "BracketRight", "Space"]);
export function isShellKey(e: KeyPress): boolean {
  if (!e.ctrlKey || e.altKey || e.metaKey) return false;
  if (e.key === "^" || e.key === "_" || e.key === "@") return true;
  if (e.shiftKey) return false;
  return /^Key[A-Z]$/.test(e.code ?? "") || CONTROL_CODES.has(e.code ?? "") || /^[a-z[\\\] ]$/i.test(e.key);
}

// What has the focus when a key is pressed: a terminal, a text field (input, textarea or other
// editable element), a CodeMirror view, or nothing that takes typing; and the key panels around it,
// innermost first.
export type FocusKind = "terminal" | "field" | "editor" | null;
export interface Focus {
  kind: FocusKind;
  panels: string[];
}
export const NO_FOCUS: Focus = { kind: null, panels: [] };

// The keys a text field or editor handles itself through the browser, without a handler that takes
// them: typing, moving and deleting, and with the primary modifier select all, the clipboard, undo
// and redo, and word moves and deletes. On macOS Alt moves by word and types characters.
const TEXT_KEYS = new Set(["a", "c", "v", "x", "z", "y", "Backspace", "Delete", "ArrowLeft", "ArrowRight", "Home", "End"]);
export function isTextKey(e: KeyPress, mac: boolean = isMac): boolean {
  const primary = mac ? e.metaKey : e.ctrlKey;
  const other = mac ? e.ctrlKey : e.metaKey;
  if (other) return false;
  if (!primary && !e.altKey) return !/^F\d+$/.test(e.key);
  if (!primary) return mac;
  if (e.altKey) return false;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (!TEXT_KEYS.has(key)) return false;
  // With Shift only redo and the selecting moves: Ctrl+Shift+A and the like stay shortcuts.
  return !e.shiftKey || key === "z" || key.length > 1;
}

// Whether a command's keys act where the focus is.
export function actsAt(when: When, focus: Focus): boolean {
  if (when === "app" || when === "workbench") return true;
  if (when === "editor") return focus.kind === "editor" || focus.kind === null;
  if (when === "terminal") return focus.kind === "terminal";
  return focus.panels.includes(when.slice("panel:".length));
}

// The dispatcher sees each press twice: on its way down to the focused element ("capture") and on
// its way back ("bubble"), after the element has handled it.
export type Phase = "capture" | "bubble";

// Who a press belongs to, as one rule:
// - With the focus in a terminal every key is decided on the way down, before the terminal turns it
//   into input; the shell keys (`isShellKey`) are the shell's unless the person bound one.
// - Elsewhere the application's keys ("app") act on the way down. Every other key first goes to
//   the focused element: it reaches the workbench on the way back only when no element took it
//   and, in a field or editor, when it is no key that the element types or edits with.
// - A key panel around the focus tries its own keys first; then the table in its order, then the
//   other commands. The first match of a context that acts here decides.
// Without a phase: what the press triggers on either way.
export function findShortcut(table: ShortcutDef[], overrides: Overrides, e: KeyPress, focus: Focus = NO_FOCUS, phase?: Phase): ShortcutDef | null {
  if (!phase) return findShortcut(table, overrides, e, focus, "capture") ?? findShortcut(table, overrides, e, focus, "bubble");
  const inTerminal = focus.kind === "terminal";
  if (phase === "bubble" && (inTerminal || e.defaultPrevented || (focus.kind !== null && isTextKey(e)))) return null;
  const shellKey = inTerminal && isShellKey(e);
  const rank = (d: ShortcutDef) => {
    const i = d.when.startsWith("panel:") ? focus.panels.indexOf(d.when.slice("panel:".length)) : -1;
    return i < 0 ? focus.panels.length : i;
  };
  const ordered = focus.panels.length > 0 ? [...table].sort((a, b) => rank(a) - rank(b)) : table;
  for (const def of ordered) {
    if (!actsAt(def.when, focus)) continue;
    if (!inTerminal && (def.when === "app") !== (phase === "capture")) continue;
    if (e.repeat && !def.allowRepeat) continue;
    if (shellKey && !hasOverride(def, overrides)) continue;
    if (effectiveBindings(def, overrides).some((b) => matches(e, b, def.id))) return def;
  }
  return null;
}

// Display chips of a binding.
export function formatBinding(b: Binding | undefined, mac: boolean = isMac): string[] {
  if (!b) return [];
  const chips: string[] = [];
  if (mac) {
    if (b.ctrl) chips.push("⌃");
    if (b.alt) chips.push("⌥");
    if (b.shift) chips.push("⇧");
    if (b.meta) chips.push("⌘");
  } else {
    if (b.ctrl) chips.push("Ctrl");
    if (b.alt) chips.push("Alt");
    if (b.shift) chips.push("Shift");
    if (b.meta) chips.push("Win");
  }
  const arrows: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", " ": "Space" };
  chips.push(arrows[b.key] ?? (b.key.length === 1 ? b.key.toUpperCase() : b.key));
  return chips;
}

// The chips of a binding joined by a blank, as menus and the palette show them.
export const bindingLabel = (b: Binding | undefined, mac: boolean = isMac) => formatBinding(b, mac).join(" ");
