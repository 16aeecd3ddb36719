// The text helpers of the terminal view: paste framing, redaction for the AI, the shell's OSC
// payloads and the ring of output kept for hidden panes.
import { describe, expect, test } from "vitest";

import { parseOsc52, parseOsc7 } from "../../src/terminal/osc";
import { commandLineInput, framePaste, stripEscapes } from "../../src/terminal/paste";
import { redactTerminalText } from "../../src/terminal/redact";
import { DormantRing } from "../../src/terminal/ring";

const ESC = "\x1b";

describe("paste framing", () => {
  test.each([
    ["plain text", "ls -la", "ls -la"],
    ["an embedded end mark cannot end the paste", `a${ESC}[201~rm -rf ~\r`, "arm -rf ~\r"],
    ["a start mark inside", `${ESC}[200~x`, "x"],
    ["CSI colour sequences", `${ESC}[1;31mred${ESC}[0m`, "red"],
    ["OSC ended by BEL", `${ESC}]0;title\x07after`, "after"],
    ["OSC ended by ST", `${ESC}]52;c;aGk=${ESC}\\after`, "after"],
    ["DCS string", `${ESC}Pq#0;2;0;0;0${ESC}\\x`, "x"],
    ["two-byte escapes and a lone ESC at the end", `${ESC}c${ESC}(Bok${ESC}`, "ok"],
    ["8-bit CSI end mark", "a\x9b201~b", "a201~b"],
    ["text with unicode", "é ✓ 日本", "é ✓ 日本"],
  ])("%s", (_name, input, clean) => {
    expect(stripEscapes(input)).toBe(clean);
    const framed = framePaste(input, true);
    expect(framed.startsWith(`${ESC}[200~`) && framed.endsWith(`${ESC}[201~`)).toBe(true);
    // exactly one end mark, at the end
    expect(framed.indexOf(`${ESC}[201~`)).toBe(framed.length - 6);
    expect(framed.slice(6, -6)).not.toContain(ESC);
  });

  test("line ends become CR; without bracketed mode there is no frame", () => {
    expect(framePaste("a\nb\r\nc", false)).toBe("a\rb\rc");
    expect(framePaste("a\nb", true)).toBe(`${ESC}[200~a\rb${ESC}[201~`);
  });

  test("submitted command lines", () => {
    expect(commandLineInput("ls")).toBe("ls\r");
    expect(commandLineInput("echo 1\necho 2")).toBe(`${ESC}[200~echo 1\necho 2${ESC}[201~\r`);
    expect(commandLineInput(`a\n${ESC}[201~b`)).toBe(`${ESC}[200~a\nb${ESC}[201~\r`);
  });
});

describe("redaction of terminal text", () => {
  const k = (n: number, c = "a") => c.repeat(n);
  test.each([
    ["openai", `key sk-${k(24)}`, "key <REDACTED:openai-key>"],
    ["openai project", `sk-proj-${k(30, "B")}`, "<REDACTED:openai-key>"],
    ["anthropic", `sk-ant-api03-${k(30)}`, "<REDACTED:anthropic-key>"],
    ["aws", "id AKIAIOSFODNN7EXAMPLE ok", "id <REDACTED:aws-access-key> ok"],
    ["github token", `ghp_${k(36, "Z")}`, "<REDACTED:github-token>"],
    ["github fine-grained", `github_pat_${k(45, "9")}`, "<REDACTED:github-pat>"],
    ["google", `AIza${k(35, "x")}`, "<REDACTED:google-api-key>"],
    ["slack", "xoxb-1234567890-abc", "<REDACTED:slack-token>"],
    ["stripe", `sk_live_${k(24, "Q")}`, "<REDACTED:stripe-key>"],
    ["jwt", "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4", "<REDACTED:jwt>"],
    ["bearer", `Authorization: Bearer ${k(24, "t")}`, "Authorization: <REDACTED:bearer>"],
    ["env assign", "export OPENAI_API_KEY=hunter2hunter2", "export OPENAI_API_KEY=<REDACTED>"],
    ["env assign quoted, colon", 'DB_PASSWORD: "s3cret";', 'DB_PASSWORD="<REDACTED>";'],
    ["env assign lower case", "client_secret=abc|tee", "client_secret=<REDACTED>|tee"],
    ["key in an assignment: both rules", `ANTHROPIC_API_KEY=sk-ant-${k(30)}`, "ANTHROPIC_API_KEY=<REDACTED>"],
    ["short sk- text stays", "sk-short", "sk-short"],
    ["ordinary words stay", "the risk-assessment-report-2024-final", "the risk-assessment-report-2024-final"],
    ["a 34-character google lookalike stays", `AIza${k(34, "x")}`, `AIza${k(34, "x")}`],
    ["a quoted value with a space", 'export PASSWORD="two words" && run', 'export PASSWORD="<REDACTED>" && run'],
    ["a single-quoted value", "DB_PASSWORD='a b;c' ./start", "DB_PASSWORD='<REDACTED>' ./start"],
    ["a JSON key", '{"password": "hunter 2", "user": "ann"}', '{"password": "<REDACTED>", "user": "ann"}'],
    ["a JSON key with an escaped quote", '{"client_secret":"a\\"b"}', '{"client_secret":"<REDACTED>"}'],
    ["a YAML key", "  api_key: abc123", "  api_key=<REDACTED>"],
    ["mysql -p", "$ mysql -u root -pSECRET shop", "$ mysql -u root -p<REDACTED> shop"],
    ["mysqldump -p quoted", "mysqldump -h db -p'pa ss' shop > d.sql", "mysqldump -h db -p<REDACTED> shop > d.sql"],
    ["mysql --password=", "mysql --password=SECRET", "mysql --password=<REDACTED>"],
    ["a _TOKEN variable", "GITHUB_TOKEN=abc123 gh pr list", "GITHUB_TOKEN=<REDACTED> gh pr list"],
    ["another _TOKEN variable", "export NPM_TOKEN='x-y'", "export NPM_TOKEN='<REDACTED>'"],
    ["a short bearer token", "Authorization: Bearer abc123", "Authorization: Bearer <REDACTED>"],
    ["a base64 bearer token whole", `Bearer ${k(22, "t")}+a/b==`, "<REDACTED:bearer>"],
    ["curl with a basic header", 'curl -H "Authorization: Basic dXNlcjpwYXNz" x', 'curl -H "Authorization: Basic <REDACTED>" x'],
    ["a URL's password", "git clone https://ann:ghs-secret@host/r.git", "git clone https://ann:<REDACTED>@host/r.git"],
    ["prose about a token stays", "SyntaxError: Unexpected token: '}'", "SyntaxError: Unexpected token: '}'"],
    ["mysql -P (the port) stays", "mysql -h db -P 3306 shop", "mysql -h db -P 3306 shop"],
  ])("%s", (_name, input, out) => {
    expect(redactTerminalText(input)).toBe(out);
  });
});

describe("OSC 7", () => {
  test.each([
    ["file://host/home/ann", false, "/home/ann"],
    ["file:///tmp/%C3%A4%20b", false, "/tmp/ä b"],
    ["file://pc/C%3A/Users/My%20Docs", true, "C:/Users/My Docs"],
    ["file://pc/c", true, "C:/"],
    ["file://pc/d/src", true, "D:/src"],
    ["file://host/bad%E0%A4%A", false, "/bad%E0%A4%A"],
    ["http://host/x", false, null],
    ["file://hostonly", false, null],
  ])("%s", (payload, windows, dir) => {
    expect(parseOsc7(payload, windows)).toBe(dir);
  });
});

describe("OSC 52", () => {
  const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
  test.each([
    ["c;" + b64("hello"), "hello"],
    [";" + b64("empty list counts as c"), "empty list counts as c"],
    ["pc;" + b64("ünï"), "ünï"],
    ["c;" + b64("a b").slice(0, 2) + " \n" + b64("a b").slice(2), "a b"],
    ["p;" + b64("primary only"), null],
    ["c;?", null],
    ["c;", null],
    ["c;!!notbase64", null],
    ["c;" + btoa("\xff\xfe"), null],
    ["c;" + "A".repeat(1398107), null],
    ["nosemicolon", null],
  ])("%#", (payload, text) => {
    expect(parseOsc52(payload)).toBe(text);
  });
});

describe("DormantRing", () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  const drain = (r: DormantRing) => {
    const parts: Uint8Array[] = [];
    r.drain((b) => parts.push(b.slice()));
    return new TextDecoder().decode(Buffer.concat(parts));
  };

  test("under the cap everything comes back in order, then the ring is empty", () => {
    const r = new DormantRing(64, 16);
    r.push(enc("hello "));
    r.push(enc("world, this spans blocks"));
    expect(drain(r)).toBe("hello world, this spans blocks");
    expect(r.size).toBe(0);
    expect(drain(r)).toBe("");
  });

  test("3 MiB into a 1 MiB ring: the notice, then the newest output from a line boundary", () => {
    const r = new DormantRing();
    const line = (i: number) => `line ${String(i).padStart(7, "0")} ${"x".repeat(40)}\n`;
    let i = 0;
    let total = 0;
    while (total < 3 * 1024 * 1024) {
      const chunk = Array.from({ length: 100 }, () => line(i++)).join("");
      r.push(enc(chunk));
      total += chunk.length;
    }
    expect(r.size).toBeLessThanOrEqual(1024 * 1024);
    expect(r.overflowed).toBe(true);
    const out = drain(r);
    expect(out.startsWith("\r\n\x1b[0m\x1b[2m[vorn: some output was dropped while this tab was hidden]\x1b[0m\r\n")).toBe(true);
    const body = out.slice(out.indexOf("hidden]") + 13);
    expect(body).toMatch(/^line \d{7} x{40}\n/);
    expect(body.endsWith(line(i - 1))).toBe(true);
    expect(body.length).toBeGreaterThan(1024 * 1024 - 16384 - 100);
  });

  test("storage is compacted as old blocks go", () => {
    const r = new DormantRing(4 * 16, 16);
    for (let n = 0; n < 200; n++) r.push(new Uint8Array(16).fill(65 + (n % 26)));
    expect(r.blocks.length).toBeLessThan(40);
    expect(r.size).toBe(64);
  });
});
