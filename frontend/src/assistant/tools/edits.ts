// String edits of a file's text, all or nothing: used by the edit tools and, to show what a
// pending edit would do, by the AI diff tabs.

export interface StringEdit {
  old_string: string;
  new_string: string;
  replace_all?: boolean;
}

export type EditOutcome = { ok: true; text: string; replacements: number } | { ok: false; error: string };

const notFound = (old: string) => `old_string not found: ${JSON.stringify(old.slice(0, 80))}`;

export function applyEdits(text: string, edits: readonly StringEdit[]): EditOutcome {
  let copy = text;
  let replacements = 0;
  for (const e of edits) {
    if (e.old_string === e.new_string) return { ok: false, error: "old_string and new_string are identical" };
    if (!e.old_string) return { ok: false, error: "old_string cannot be empty" };
    if (e.replace_all) {
      const parts = copy.split(e.old_string);
      if (parts.length === 1) return { ok: false, error: notFound(e.old_string) };
      replacements += parts.length - 1;
      copy = parts.join(e.new_string);
      continue;
    }
    const at = copy.indexOf(e.old_string);
    if (at < 0) return { ok: false, error: notFound(e.old_string) };
    if (copy.indexOf(e.old_string, at + 1) >= 0) {
      return { ok: false, error: "old_string is not unique. Provide more surrounding context, or set replace_all=true." };
    }
    copy = copy.slice(0, at) + e.new_string + copy.slice(at + e.old_string.length);
    replacements++;
  }
  return { ok: true, text: copy, replacements };
}
