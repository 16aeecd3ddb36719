// The code-block component of rendered markdown (markdown tabs, chat answers): a header with the
// language and a copy button, "Run" for shell blocks, the code highlighted by the highlighter the
// editor installs.
import { useEffect, useState } from "react";

import { clock } from "../lib/clock";

export interface CodeSpan {
  text: string;
  cls: string;
}
export type CodeHighlighter = (code: string, language: string) => Promise<CodeSpan[] | null>;

let highlighter: CodeHighlighter | null = null;
export function setCodeHighlighter(h: CodeHighlighter | null): void {
  highlighter = h;
}

const SHELL: Record<string, string> = {
  bash: "bash",
  sh: "bash",
  zsh: "bash",
  shell: "bash",
  console: "bash",
  shellscript: "bash",
  pwsh: "powershell",
  ps1: "powershell",
  ps: "powershell",
  powershell: "powershell",
  bat: "cmd",
  batch: "cmd",
  cmd: "cmd",
};

// The block's language word as the component reads it.
export function normalizeCodeLanguage(word: string | null | undefined): string {
  const w = (word ?? "").trim().toLowerCase();
  if (!w) return "text";
  return SHELL[w] ?? w;
}

const PROMPTS: Record<string, string> = { bash: "$", powershell: "PS>", cmd: ">" };
export const shellPrompt = (language: string): string | null => PROMPTS[language] ?? null;

// Runs a shell block somewhere (the active terminal); answers whether it was sent.
export type CodeRunner = (code: string, language: string) => Promise<boolean> | boolean;

function useFlag(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const [cancel, setCancel] = useState<(() => void) | null>(null);
  useEffect(() => () => cancel?.(), [cancel]);
  return [
    on,
    () => {
      cancel?.();
      setOn(true);
      setCancel(() => clock.after(1500, () => setOn(false)));
    },
  ];
}

// A block that grows (a streamed answer) is highlighted again as it grows; until the new colours
// come, the part coloured before keeps its colours and only the new text shows plain.
function Highlighted({ code, language }: { code: string; language: string }) {
  const [done, setDone] = useState<{ code: string; language: string; spans: CodeSpan[] } | null>(null);
  useEffect(() => {
    let gone = false;
    highlighter?.(code, language).then(
      (spans) => !gone && setDone(spans ? { code, language, spans } : null),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [code, language]);
  if (!done || done.language !== language || !code.startsWith(done.code)) return <>{code}</>;
  return (
    <>
      {done.spans.map((s, i) =>
        s.cls ? (
          <span key={i} className={s.cls}>
            {s.text}
          </span>
        ) : (
          s.text
        ),
      )}
      {code.slice(done.code.length)}
    </>
  );
}

export function CodeBlock({ code, language: word, streaming, onRun }: { code: string; language: string; streaming?: boolean; onRun?: CodeRunner }) {
  const language = normalizeCodeLanguage(word);
  const [copied, flagCopied] = useFlag();
  const [sent, flagSent] = useFlag();
  if (streaming)
    return <div className="md-code md-code-pending">{language === "text" ? "Generating code…" : `Generating ${language}…`}</div>;
  const prompt = shellPrompt(language);
  const copy = () => {
    navigator.clipboard?.writeText(code).then(flagCopied, (e) => console.error("[vorn] copy failed:", e));
  };
  const lines = code.split("\n");
  return (
    <div className={`md-code${prompt ? " md-code-shell" : ""}${prompt && lines.length === 1 ? " md-code-wrap" : ""}`} data-language={language}>
      <div className="md-code-head">
        <span className="md-code-lang">{language}</span>
        {prompt && onRun ? (
          <button
            type="button"
            className="md-code-btn md-code-run"
            title="Run in active terminal"
            aria-label="Run in active terminal"
            onClick={async () => {
              if (await onRun(code, language)) flagSent();
            }}
          >
            {sent ? "Sent" : "Run"}
          </button>
        ) : null}
        <button type="button" className="md-code-btn" title="Copy code" aria-label="Copy code" onClick={copy}>
          {copied ? "✓" : "Copy"}
        </button>
      </div>
      <pre className="md-code-body">
        <code>
          {prompt
            ? lines.map((line, i) => (
                <div key={i} className="md-code-line">
                  <span className="md-code-prompt">{prompt} </span>
                  {line}
                </div>
              ))
            : <Highlighted code={code} language={language} />}
        </code>
      </pre>
    </div>
  );
}
