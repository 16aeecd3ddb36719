// The plan list's view of a change: original lines found nowhere in the new text are removals,
// new lines found nowhere in the original are additions (a reordering shows nothing).
export interface LineSetChanges {
  removed: string[];
  added: string[];
}

export function lineSetChanges(original: string, proposed: string): LineSetChanges {
  const a = original.split("\n");
  const b = proposed.split("\n");
  const inA = new Set(a);
  const inB = new Set(b);
  return { removed: a.filter((l) => !inB.has(l)), added: b.filter((l) => !inA.has(l)) };
}

export const SHOWN_CHANGES = 80;
