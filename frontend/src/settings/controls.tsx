// The settings pages' building blocks: page heading, sections, rows with a control on the right,
// switches, menus, and text boxes that commit when left or on Enter.
import { useEffect, useState, type ChangeEvent, type ReactNode } from "react";

import { setPref, type PrefKey, type Prefs } from "../prefs/store";

// One preference through the common write path; answers the value as corrected and stored. A
// failure is logged and rejects, so that a control can keep what the person typed.
export async function writePref<K extends PrefKey>(key: K, value: Prefs[K]): Promise<Prefs[K]> {
  try {
    return await setPref(key, value);
  } catch (e) {
    console.error(`[vorn] ${key} not saved:`, e);
    throw e;
  }
}

// A handler's write whose failure is already logged.
export const save = <K extends PrefKey>(key: K, value: Prefs[K]) => void writePref(key, value).catch(() => {});

export function PageHeader({ title, description }: { title: string; description?: string }) {
  return (
    <header className="st-page-head">
      <h1>{title}</h1>
      {description ? <p>{description}</p> : null}
    </header>
  );
}

export function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="st-section">
      <div className="st-section-head">
        <h2>{title}</h2>
        {action}
      </div>
      <div className="st-section-body">{children}</div>
    </section>
  );
}

export function Row({ title, description, info, children }: { title: ReactNode; description?: ReactNode; info?: string; children?: ReactNode }) {
  return (
    <div className="st-row">
      <div className="st-row-text">
        <div className="st-row-title">
          {title}
          {info ? (
            <span className="st-info" title={info} aria-label={info}>
              i
            </span>
          ) : null}
        </div>
        {description ? <div className="st-row-desc">{description}</div> : null}
      </div>
      <div className="st-row-control">{children}</div>
    </div>
  );
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange(v: boolean): void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`st-switch${checked ? " st-on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span className="st-knob" />
    </button>
  );
}

export interface Choice {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface ChoiceGroup {
  label: string;
  choices: Choice[];
}

export function Select({
  value,
  choices,
  groups,
  onChange,
  label,
  disabled,
}: {
  value: string;
  choices?: Choice[];
  groups?: ChoiceGroup[];
  onChange(v: string): void;
  label: string;
  disabled?: boolean;
}) {
  const option = (c: Choice) => (
    <option key={c.value} value={c.value} disabled={c.disabled}>
      {c.label}
    </option>
  );
  return (
    <select className="st-select" aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {choices?.map(option)}
      {groups?.map((g) => (
        <optgroup key={g.label} label={g.label}>
          {g.choices.map(option)}
        </optgroup>
      ))}
    </select>
  );
}

// A slider shows each step of a drag at once and stores the value once the drag settles: when the
// pointer or the key is released, or the slider is left. One write, and one notice to both windows.
export function useSlider(value: number, onCommit: (v: number) => void) {
  const [draft, setDraft] = useState<number | null>(null);
  // The stored value coming back (or changed elsewhere) ends the draft.
  useEffect(() => setDraft(null), [value]);
  const shown = draft ?? value;
  const commit = () => {
    if (draft !== null && draft !== value) onCommit(draft);
  };
  const input = {
    type: "range" as const,
    value: shown,
    onChange: (e: ChangeEvent<HTMLInputElement>) => {
      const v = e.target.valueAsNumber;
      if (Number.isFinite(v)) setDraft(v);
    },
    onPointerUp: commit,
    onKeyUp: commit,
    onBlur: commit,
  };
  return { shown, input };
}

// A text box that commits its trimmed text when left or on Enter, and only when it changed. A
// failed commit keeps the text typed; a change of the stored value from elsewhere replaces it.
export function CommitText({
  value,
  onCommit,
  placeholder,
  label,
  password,
  mono = true,
}: {
  value: string;
  onCommit(v: string): Promise<unknown> | void;
  placeholder?: string;
  label: string;
  password?: boolean;
  mono?: boolean;
}) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    const t = text.trim();
    if (t === value) return;
    void Promise.resolve(onCommit(t)).catch(() => {});
  };
  return (
    <input
      className={`st-input${mono ? " st-mono" : ""}`}
      type={password ? "password" : "text"}
      aria-label={label}
      value={text}
      placeholder={placeholder}
      spellCheck={false}
      autoComplete="off"
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

// A whole-number box: a text that is not a number puts the stored value back.
export function NumberBox({
  value,
  min,
  max,
  step,
  onCommit,
  label,
}: {
  value: number;
  min: number;
  max: number;
  step: number;
  // Answers the value as stored, which the box then shows.
  onCommit(v: number): Promise<number>;
  label: string;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = text.trim() === "" ? NaN : Number(text);
    if (!Number.isFinite(n)) return setText(String(value));
    if (n === value) return;
    onCommit(n).then((stored) => setText(String(stored)), () => {});
  };
  return (
    <input
      className="st-input st-number"
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

export function Segmented({ value, choices, onChange, label }: { value: string; choices: Choice[]; onChange(v: string): void; label: string }) {
  return (
    <div className="st-segmented" role="radiogroup" aria-label={label}>
      {choices.map((c) => (
        <button key={c.value} type="button" role="radio" aria-checked={value === c.value} className={value === c.value ? "st-on" : ""} onClick={() => onChange(c.value)}>
          {c.label}
        </button>
      ))}
    </div>
  );
}
