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
  // Base64 tokens carry "+", "/" and "=" too: the whole token goes, not its first run.
  ["bearer", /\bBearer\s+[A-Za-z0-9._~+/=-]{20,}/g],
];

// Shapes whose secret part is masked in place, the rest kept as it reads.
const IN_PLACE: [pattern: RegExp, replace: string][] = [
  // An Authorization header whatever its scheme or length ("Bearer" tokens too short for the rule above).
  [/\b(Authorization\s*:\s*(?:(?:Bearer|Basic|Token|Bot|Digest)\s+)?)(?!<REDACTED)[^\s"']+/gi, "$1<REDACTED>"],
  // A MySQL or MariaDB client's password given with -p: "mysql -u root -psecret".
  [/(\b(?:mysql|mariadb)[\w-]*\b[^\n|;&]*?\s)-p(?:'[^'\n]*'|"[^"\n]*"|[^\s'"]+)/g, "$1-p<REDACTED>"],
  // The password of a URL's user info: "https://user:pass@host".
  [/\b([a-z][a-z0-9+.-]*:\/\/[^\s:@/]+):[^\s@/]+@/gi, "$1:<REDACTED>@"],
];

const SECRET_NAMES =
  "API[_-]?KEY|SECRET[_-]?KEY|SECRET|ACCESS[_-]?TOKEN|AUTH[_-]?TOKEN|PASSWORD|PASSWD|PRIVATE[_-]?KEY|CLIENT[_-]?SECRET";
// A secret's name, or a name ending in "_TOKEN" (GITHUB_TOKEN, NPM_TOKEN; a bare "token" is too often
// prose, as in "Unexpected token: }"); a quoted key (JSON,
// YAML) keeps its closing quote and separator; the value is quoted (spaces and all) or one word.
const ENV_ASSIGN = new RegExp(
  `\\b((?:[A-Z]+[_-]?)?(?:${SECRET_NAMES})[A-Z0-9_]*|(?:[A-Z0-9]+[_-])+TOKEN\\b)(["']?)(\\s*[:=]\\s*)(?:"((?:[^"\\\\\\n]|\\\\.)*)"|'([^'\\n]*)'|([^\\s"';|&]+))`,
  "gi",
);

export function redactTerminalText(text: string): string {
  let out = text;
  for (const [kind, pattern] of RULES) out = out.replace(pattern, `<REDACTED:${kind}>`);
  for (const [pattern, replace] of IN_PLACE) out = out.replace(pattern, replace);
  return out.replace(ENV_ASSIGN, (_m, name: string, keyQuote: string, sep: string, dq?: string, sq?: string) => {
    const quote = dq !== undefined ? '"' : sq !== undefined ? "'" : "";
    return `${name}${keyQuote ? keyQuote + sep : "="}${quote}<REDACTED>${quote}`;
  });
}
