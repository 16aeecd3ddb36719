// Redaction of terminal text before any of it is given to the AI assistant: credentials that
// commonly show up in a terminal (keys, tokens, assignments of secret-named variables) are masked.

const RULES: [kind: string, pattern: RegExp][] = [
  // Anthropic keys share the plain "sk-" prefix; they are left to their own rule.
  ["openai-key", /\bsk-(?!ant-)(?:proj-)?[A-Za-z0-9_-]{20,}/g],
  ["anthropic-key", /\bsk-ant-[A-Za-z0-9_-]{20,}/g],
  ["aws-access-key", /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g],
  ["github-token", /\bgh[opsur]_[A-Za-z0-9]{36,}/g],
  ["github-pat", /\bgithub_pat_[A-Za-z0-9_]{40,}/g],
  ["google-api-key", /\bAIza[0-9A-Za-z_-]{35}(?![0-9A-Za-z_-])/g],
  ["slack-token", /\bxox[bpsare]-[A-Za-z0-9-]{10,}/g],
  ["stripe-key", /\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{24,}/g],
  ["jwt", /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g],
  ["bearer", /\bBearer\s+[A-Za-z0-9._-]{20,}/g],
];

const SECRET_NAMES =
  "API[_-]?KEY|SECRET[_-]?KEY|SECRET|ACCESS[_-]?TOKEN|AUTH[_-]?TOKEN|PASSWORD|PASSWD|PRIVATE[_-]?KEY|CLIENT[_-]?SECRET";
const ENV_ASSIGN = new RegExp(
  `\\b((?:[A-Z]+[_-]?)?(?:${SECRET_NAMES})[A-Z0-9_]*)\\s*[:=]\\s*(["']?)[^\\s"';|&]+\\2`,
  "gi",
);

export function redactTerminalText(text: string): string {
  let out = text;
  for (const [kind, pattern] of RULES) out = out.replace(pattern, `<REDACTED:${kind}>`);
  return out.replace(ENV_ASSIGN, (_m, name: string, quote: string) => `${name}=${quote}<REDACTED>${quote}`);
}
