// A provider's failure as one line the person can read: its code and message found in whatever
// shape the error has, secrets masked, prefixed by what the code means.

const SEARCHED = ["error", "responseBody", "body", "data", "cause"] as const;

interface Found {
  code?: string;
  message?: string;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : undefined);
// Error codes are texts; some vendors send a number.
const codeOf = (o: Record<string, unknown>) => text(o.code) ?? (typeof o.code === "number" ? String(o.code) : undefined);

function parseJson(s: string): unknown {
  const t = s.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

function search(v: unknown, depth: number, seen: Set<object>): Found {
  if (typeof v === "string") {
    const parsed = parseJson(v);
    return parsed === undefined ? { message: text(v) } : search(parsed, depth, seen);
  }
  if (!v || typeof v !== "object" || seen.has(v) || depth > 5) return {};
  seen.add(v);
  const o = v as Record<string, unknown>;
  // Error records of the kind {type: "error", error: {type, message}} name their kind in `type`.
  const ownCode = codeOf(o) ?? (o.type !== "error" && text(o.message) ? text(o.type) : undefined);
  for (const key of SEARCHED) {
    if (!(key in o)) continue;
    const inner = search(o[key], depth + 1, seen);
    if (inner.message) return { code: inner.code ?? ownCode, message: inner.message };
  }
  return { code: ownCode, message: text(o.message) };
}

const SECRETS: RegExp[] = [
  /\bsk-(?:proj-|ant-)?[A-Za-z0-9_-]{8,}/g,
  /\bxai-[A-Za-z0-9_-]{8,}/g,
  /\bgsk_[A-Za-z0-9_-]{8,}/g,
  /\bAIza[0-9A-Za-z_-]{20,}/g,
];

export function cleanProviderText(s: string): string {
  let out = s.replace(/\bBearer\s+[^\s"',]+/g, "Bearer [redacted]");
  for (const r of SECRETS) out = out.replace(r, "[redacted]");
  out = out.replace(/\s+/g, " ").trim();
  return out.length > 800 ? `${out.slice(0, 797)}...` : out;
}

const PREFIXES: [codes: string[], prefix: string][] = [
  [["model_not_found", "not_found_error"], "Model unavailable"],
  [["invalid_api_key", "authentication_error"], "Authentication failed"],
  [["insufficient_quota"], "Quota exceeded"],
  [["rate_limit_exceeded", "rate_limit_error"], "Rate limit reached"],
];

export const PROVIDER_REJECTED = "The AI provider rejected the request. Check the selected model and provider settings, then try again.";

export function describeProviderError(err: unknown): string {
  const found = search(err, 0, new Set());
  const message = found.message ? cleanProviderText(found.message) : "";
  if (!message) return PROVIDER_REJECTED;
  const code = found.code?.toLowerCase();
  const prefix =
    PREFIXES.find(([codes]) => code !== undefined && codes.includes(code))?.[1] ??
    (/\bmodel\b.*(?:limited preview|not available|not found)/i.test(message) ? "Model unavailable" : undefined);
  return prefix ? `${prefix}: ${message}` : message;
}
