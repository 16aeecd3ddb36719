// Line counts of a patch shown as text. Only lines inside hunks count, each hunk as long as its
// header says, so an added line whose own text starts with "+" (or a removed one starting with "-",
// such as "-- comment") counts like any other, while the "--- " and "+++ " lines heading each file
// do not.
const HUNK = /^@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@/;

export function patchCounts(patch: string): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  let oldLeft = 0;
  let newLeft = 0;
  for (const line of patch.split("\n")) {
    if (oldLeft > 0 || newLeft > 0) {
      if (line.startsWith("+")) {
        added++;
        newLeft--;
      } else if (line.startsWith("-")) {
        removed++;
        oldLeft--;
      } else if (line.startsWith(" ") || line === "") {
        oldLeft--;
        newLeft--;
      }
      // "\ No newline at end of file" takes no room.
      continue;
    }
    const h = HUNK.exec(line);
    if (h) {
      oldLeft = h[1] === undefined ? 1 : Number(h[1]);
      newLeft = h[2] === undefined ? 1 : Number(h[2]);
    }
  }
  return { added, removed };
}
