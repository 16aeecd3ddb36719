// The Editor page's formatting rows, shown while format on save is on: the formatter, the custom
// command, and per-language overrides, keyed by a language's first extension.
import { FORMATTER_CHOICES, selectableLanguages } from "../editor";
import { usePrefs } from "../prefs/state";
import { CommitText, Row, Select, save, writePref, type Choice } from "./controls";

// The language server first and the custom command last, the external formatters between.
const FORMATTERS: Choice[] = [...FORMATTER_CHOICES]
  .sort((a, b) => Number(a.id === "custom") - Number(b.id === "custom"))
  .map((f) => ({ value: f.id, label: f.label }));

// The languages an override can name: the editor's selectable ones, by their first extension.
export const overrideLanguages = (): Choice[] =>
  selectableLanguages().flatMap((l) => (l.extensions[0] ? [{ value: l.extensions[0], label: l.name }] : []));

// "Add override": the first language without one, with the language server.
export function addedOverride(map: Record<string, string>): Record<string, string> | null {
  const free = overrideLanguages().find((l) => !(l.value in map));
  return free ? { ...map, [free.value]: "lsp" } : null;
}

// Moves an override to another language, keeping its place in the map.
export function renamedOverride(map: Record<string, string>, from: string, to: string): Record<string, string> {
  return Object.fromEntries(Object.entries(map).map(([k, v]) => (k === from ? [to, v] : [k, v])));
}

const withoutKey = (map: Record<string, string>, key: string) => Object.fromEntries(Object.entries(map).filter(([k]) => k !== key));

function OverrideRow({ lang, formatter, map, languages }: { lang: string; formatter: string; map: Record<string, string>; languages: Choice[] }) {
  const known = languages.find((l) => l.value === lang);
  // This row's language, and every language no other row has taken.
  const choices = [...(known ? [] : [{ value: lang, label: lang }]), ...languages.filter((l) => l.value === lang || !(l.value in map))];
  return (
    <div className="st-row st-override" data-lang={lang}>
      <Select label="Override language" value={lang} choices={choices} onChange={(v) => save("editorFormatterByLang", renamedOverride(map, lang, v))} />
      <Select label={`Formatter for ${known?.label ?? lang}`} value={formatter} choices={FORMATTERS} onChange={(v) => save("editorFormatterByLang", { ...map, [lang]: v })} />
      <button type="button" className="st-textbtn" onClick={() => save("editorFormatterByLang", withoutKey(map, lang))}>
        Remove override
      </button>
    </div>
  );
}

export function FormattingRows() {
  const formatter = usePrefs((p) => p.editorFormatter);
  const stored = usePrefs((p) => p.editorFormatterByLang);
  const command = usePrefs((p) => p.editorCustomFormatCommand);
  const map = stored && typeof stored === "object" ? stored : {};
  const languages = overrideLanguages();
  const next = addedOverride(map);
  const custom = formatter === "custom" || Object.values(map).includes("custom");
  return (
    <>
      <Row title="Formatter" description="What formats a file when it is saved.">
        <Select label="Formatter" value={formatter} choices={FORMATTERS} onChange={(v) => save("editorFormatter", v)} />
      </Row>
      {custom ? (
        <Row title="Custom command" description="Runs with the file's path in place of {file}, or after the command.">
          <CommitText label="Custom command" value={command} placeholder="mytool --fix {file}" onCommit={(v) => writePref("editorCustomFormatCommand", v)} />
        </Row>
      ) : null}
      <Row title="Language overrides" description="A formatter of its own for a language.">
        <button type="button" className="st-textbtn" disabled={next === null} onClick={() => next && save("editorFormatterByLang", next)}>
          Add override
        </button>
      </Row>
      {Object.entries(map).map(([lang, f]) => (
        <OverrideRow key={lang} lang={lang} formatter={f} map={map} languages={languages} />
      ))}
    </>
  );
}
