// The expanded folders of the last eight roots, so that returning to a root opens it as it was.
const LIMIT = 8;

// Insertion order is recency order: the least recently used root comes first.
const remembered = new Map<string, string[]>();

export function recallExpanded(root: string): string[] {
  const list = remembered.get(root);
  if (!list) return [];
  remembered.delete(root);
  remembered.set(root, list);
  return list;
}

export function rememberExpanded(root: string, expanded: Iterable<string>): void {
  const list = [...expanded];
  remembered.delete(root);
  if (list.length === 0) return;
  remembered.set(root, list);
  while (remembered.size > LIMIT) remembered.delete(remembered.keys().next().value as string);
}

export function forgetExpandedForTests(): void {
  remembered.clear();
}
