// The palette's fuzzy score: the term's characters in order, each at its first possible place
// after the previous one, rewarded for word starts, camel humps, runs and matching case.

// Word separators: space - _ / .
const isBoundary = (c: number) => c === 32 || c === 45 || c === 95 || c === 47 || c === 46;
const isUpper = (c: number) => c >= 65 && c <= 90;
// Case folding without building strings: ASCII by arithmetic, the rest through the runtime.
const fold = (c: number) => (isUpper(c) ? c + 32 : c < 128 ? c : String.fromCharCode(c).toLowerCase().charCodeAt(0));

// Null when the term does not match; 0 for an empty term.
export function fuzzyScore(term: string, text: string): number | null {
  const n = term.length;
  if (n === 0) return 0;
  if (n > text.length) return null;
  let score = 0;
  let prev = -1;
  for (let i = 0; i < n; i++) {
    const want = term.charCodeAt(i);
    const lower = fold(want);
    // An ASCII letter has just two forms to look for; anything else is folded as it comes.
    const upper = lower >= 97 && lower <= 122 ? lower - 32 : -1;
    let at = prev + 1;
    let ch = 0;
    for (; at < text.length; at++) {
      ch = text.charCodeAt(at);
      if (ch === lower || ch === upper || ch === want || (ch >= 128 && fold(ch) === lower)) break;
    }
    if (at >= text.length) return null;
    const before = at > 0 ? text.charCodeAt(at - 1) : -1;
    score += 1;
    if (at === 0 || isBoundary(before)) score += 10;
    else if (isUpper(ch) && !isUpper(before)) score += 7;
    // The first match at the text's start counts as following (prev is -1 there).
    if (at === prev + 1) score += 8;
    else if (i > 0) score -= Math.min(at - prev - 1, 3);
    if (ch === want) score += 1;
    prev = at;
  }
  return score;
}

// The best score of the term over several texts; null when none matches.
export function bestScore(term: string, texts: readonly string[]): number | null {
  let best: number | null = null;
  for (const t of texts) {
    const s = fuzzyScore(term, t);
    if (s !== null && (best === null || s > best)) best = s;
  }
  return best;
}
