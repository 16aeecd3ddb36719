// The palette's fuzzy score: the term's characters in order, each at its first possible place
// after the previous one, rewarded for word starts, camel humps, runs and matching case.
const BOUNDARY = new Set([" ", "-", "_", "/", "."]);
const isUpper = (c: string | undefined) => c !== undefined && c >= "A" && c <= "Z";

// Null when the term does not match; 0 for an empty term.
export function fuzzyScore(term: string, text: string): number | null {
  if (term.length === 0) return 0;
  if (term.length > text.length) return null;
  const lowText = text.toLowerCase();
  const lowTerm = term.toLowerCase();
  let score = 0;
  let prev = -1;
  for (let i = 0; i < term.length; i++) {
    const at = lowText.indexOf(lowTerm[i] as string, prev + 1);
    if (at < 0) return null;
    const ch = text[at] as string;
    const before = text[at - 1];
    score += 1;
    if (at === 0 || BOUNDARY.has(before as string)) score += 10;
    else if (isUpper(ch) && !isUpper(before)) score += 7;
    // The first match at the text's start counts as following (prev is -1 there).
    if (at === prev + 1) score += 8;
    else if (i > 0) score -= Math.min(at - prev - 1, 3);
    if (ch === term[i]) score += 1;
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
