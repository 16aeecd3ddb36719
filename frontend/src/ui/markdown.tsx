// Markdown from outside the program (model answers, files): GitHub-flavoured, never raw HTML, never
// a live link (a click goes to the system's opener), remote images shown as their text. Text that
// grows while it streams is split into blocks, so only the last one is parsed again each time.
import { memo, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

import { opener } from "../frame/shell";
import "./markdown.css";

const openLink = (href: string | undefined) => {
  if (href) opener.openUrl(href).catch((e) => console.error("[vorn] link not opened:", e));
};

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// A fenced code block with its language and a copy button; shared by every view that shows code.
export function CodeBlock({ code, language }: { code: string; language?: string | null }) {
  const [copied, setCopied] = useState(false);
  return (
    <div className="vorn-code">
      <div className="vorn-code-head">
        <span className="vorn-code-lang">{language || "text"}</span>
        <button
          type="button"
          className="vorn-code-copy"
          title="Copy code"
          onClick={() =>
            void copyText(code).then((ok) => {
              setCopied(ok);
              if (ok) setTimeout(() => setCopied(false), 1200);
            })
          }
        >
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      onClick={(e) => {
        e.preventDefault();
        openLink(href);
      }}
    >
      {children}
    </a>
  ),
  img: ({ alt, src }) => (
    <a
      href={typeof src === "string" ? src : undefined}
      className="vorn-md-image"
      onClick={(e) => {
        e.preventDefault();
        openLink(typeof src === "string" ? src : undefined);
      }}
    >
      {alt ? `[image: ${alt}]` : "[image]"}
    </a>
  ),
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children }) => {
    const lang = /language-([\w+#.-]+)/.exec(className ?? "")?.[1];
    const text = String(children ?? "");
    // Fenced blocks carry a language or end with a line break; the rest is inline code.
    if (lang || text.endsWith("\n")) return <CodeBlock code={text.replace(/\n$/, "")} language={lang} />;
    return <code className="vorn-inline-code">{children as ReactNode}</code>;
  },
};

const remarkPlugins = [remarkGfm];

const Block = memo(function Block({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} components={components} skipHtml>
      {text}
    </ReactMarkdown>
  );
});

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// Top-level blocks: runs of lines parted by blank lines outside fenced code.
export function markdownBlocks(text: string): string[] {
  const out: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let pos = 0;
  let blank = false;
  while (pos <= text.length) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(pos, end);
    const f = FENCE.exec(line)?.[1];
    if (fence) {
      if (f && f[0] === fence[0] && f.length >= fence.length && line.trim() === f) fence = null;
    } else if (f) {
      if (blank && pos > start) {
        out.push(text.slice(start, pos));
        start = pos;
      }
      fence = f;
    } else if (line.trim() === "") {
      blank = true;
    } else if (blank) {
      if (pos > start) out.push(text.slice(start, pos));
      start = pos;
    }
    if (!fence && line.trim() !== "") blank = false;
    if (nl < 0) break;
    pos = nl + 1;
  }
  if (start < text.length) out.push(text.slice(start));
  return out.filter((b) => b.trim() !== "");
}

export function Markdown({ text, className }: { text: string; className?: string }) {
  const blocks = markdownBlocks(text);
  return (
    <div className={`vorn-md ${className ?? ""}`}>
      {blocks.map((b, i) => (
        <Block key={i} text={b} />
      ))}
    </div>
  );
}
