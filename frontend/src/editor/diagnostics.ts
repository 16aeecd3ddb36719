// The diagnostics store the status bar reads: per path, the errors and warnings of its editor.
import { forEachDiagnostic } from "@codemirror/lint";
import type { EditorState } from "@codemirror/state";
import { create } from "zustand";

export interface Counts {
  errors: number;
  warnings: number;
}

export const useDiagnostics = create<{ byPath: Record<string, Counts> }>(() => ({ byPath: {} }));

// A report with counts replaces the entry (nothing changes when they are equal); one without
// counts removes it.
export function reportDiagnostics(path: string, counts: Counts | null): void {
  useDiagnostics.setState((s) => {
    const old = s.byPath[path];
    if (!counts) {
      if (!old) return s;
      const next = { ...s.byPath };
      delete next[path];
      return { byPath: next };
    }
    if (old && old.errors === counts.errors && old.warnings === counts.warnings) return s;
    return { byPath: { ...s.byPath, [path]: counts } };
  });
}

export function countDiagnostics(state: EditorState): Counts {
  const c = { errors: 0, warnings: 0 };
  forEachDiagnostic(state, (d) => {
    if (d.severity === "error") c.errors++;
    else if (d.severity === "warning") c.warnings++;
  });
  return c;
}
