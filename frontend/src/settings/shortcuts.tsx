// The Shortcuts page: the shortcut table under its group headings, searchable, each with the context
// its keys act in and its first effective binding; a click on the chips records a new one.
import { useCallback, useEffect, useMemo, useState } from "react";

import { usePrefs } from "../prefs/state";
import { confirmDialog } from "../ui/dialog";
import { WHEN_LABELS, effectiveBindings, formatBinding, type Binding, type Overrides, type ShortcutDef } from "../workbench/shortcuts";
import { PageHeader, save } from "./controls";
import { recordStep } from "./recording";

// Every shortcut of the main window, the workbench's and the features', in the order the page lists
// them; the page entry hands them in.
let all: ShortcutDef[] = [];
export function setShortcutList(defs: ShortcutDef[]): void {
  all = defs;
}
export const shortcutDef = (id: string) => all.find((d) => d.id === id);

// The shortcuts whose label or group holds the text, ignoring case, by group in display order.
export function shortcutGroups(query: string): { group: string; defs: ShortcutDef[] }[] {
  const q = query.trim().toLowerCase();
  const shown = all.filter((d) => d.id !== "tab.selectByIndex" && (d.label.toLowerCase().includes(q) || d.group.toLowerCase().includes(q)));
  return [...new Set(shown.map((d) => d.group))].map((group) => ({ group, defs: shown.filter((d) => d.group === group) }));
}

const withOverride = (overrides: Overrides, id: string, list: Binding[] | null): Overrides => {
  const next = { ...overrides };
  if (list) next[id] = list;
  else delete next[id];
  return next;
};

const Chips = ({ chips }: { chips: string[] }) => (
  <>
    {chips.map((c, i) => (
      <kbd key={i} className="st-kbd">
        {c}
      </kbd>
    ))}
  </>
);

// While recording, every press in the window is the recorder's.
function useRecorder(id: string | null, onDone: (binding: Binding | null) => void, onModifiers: (e: KeyboardEvent) => void) {
  useEffect(() => {
    if (!id) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const step = recordStep(e);
      if (step.kind === "cancel") onDone(null);
      else if (step.kind === "modifiers") onModifiers(e);
      else if (step.kind === "record") onDone(step.binding);
    };
    const onUp = (e: KeyboardEvent) => onModifiers(e);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, [id, onDone, onModifiers]);
}

function ShortcutRow({ def, overrides, recording, held, onRecord }: { def: ShortcutDef; overrides: Overrides; recording: boolean; held: string[]; onRecord(): void }) {
  const first = effectiveBindings(def, overrides)[0];
  const overridden = Object.prototype.hasOwnProperty.call(overrides, def.id);
  const when = WHEN_LABELS[def.when as keyof typeof WHEN_LABELS];
  return (
    <div className="st-row st-shortcut" data-shortcut={def.id}>
      <div className="st-row-title">
        {def.label}
        {when ? (
          <span className="st-when" title={when.detail}>
            {when.label}
          </span>
        ) : null}
      </div>
      <div className="st-row-control">
        {overridden ? (
          <button type="button" className="st-textbtn st-reset" onClick={() => save("shortcuts", withOverride(overrides, def.id, null))}>
            Reset to default
          </button>
        ) : null}
        {first ? (
          <button type="button" className="st-textbtn" onClick={() => save("shortcuts", withOverride(overrides, def.id, []))}>
            Clear shortcut
          </button>
        ) : null}
        <button type="button" className={`st-chips${recording ? " st-recording" : ""}`} onClick={onRecord}>
          {recording ? (
            <>
              <Chips chips={held} />
              <span>Recording...</span>
              <span className="st-muted">(Esc to cancel)</span>
            </>
          ) : first ? (
            <Chips chips={formatBinding(first)} />
          ) : (
            <span className="st-muted">Unassigned</span>
          )}
        </button>
      </div>
    </div>
  );
}

export function ShortcutsPage() {
  const overrides = usePrefs((p) => p.shortcuts);
  const [query, setQuery] = useState("");
  const [recording, setRecording] = useState<string | null>(null);
  const [held, setHeld] = useState<string[]>([]);
  const groups = useMemo(() => shortcutGroups(query), [query]);
  const current = overrides && typeof overrides === "object" ? overrides : {};

  const onDone = useCallback(
    (binding: Binding | null) => {
      if (binding && recording) save("shortcuts", withOverride(current, recording, [binding]));
      setRecording(null);
      setHeld([]);
    },
    [recording, current],
  );
  const onModifiers = useCallback(
    (e: KeyboardEvent) => {
      const b = { key: "", ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey };
      setHeld(formatBinding(b).slice(0, -1));
    },
    [],
  );
  useRecorder(recording, onDone, onModifiers);

  const resetAll = async () => {
    const ok = await confirmDialog({
      title: "Reset all shortcuts?",
      message: "This will revert all your custom keyboard shortcuts to their factory defaults. This action cannot be undone.",
      confirm: "Reset All",
      cancel: "Cancel",
    });
    if (ok) save("shortcuts", {});
  };

  return (
    <div className="st-page">
      <PageHeader title="Shortcuts" description="View and customize keyboard shortcuts." />
      <div className="st-toolbar">
        <input className="st-input st-search" type="search" placeholder="Search shortcuts..." aria-label="Search shortcuts" value={query} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="wb-btn" onClick={() => void resetAll()}>
          Reset All
        </button>
      </div>
      {groups.map(({ group, defs }) => (
        <section key={group} className="st-section">
          <div className="st-section-head">
            <h2>{group}</h2>
          </div>
          <div className="st-section-body">
            {defs.map((d) => (
              <ShortcutRow key={d.id} def={d} overrides={current} recording={recording === d.id} held={recording === d.id ? held : []} onRecord={() => setRecording(d.id)} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
