// Markdown from outside the program (model answers, files): GitHub-flavoured, never raw HTML, never
// a live link (a click goes to the system's opener), remote images shown as their text. Text that
// grows while it streams is split into blocks, so only the last one is parsed again each time.
import { memo, useRef, useState, type ReactNode } from "react";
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

// Top-level blocks of text[from..]: runs of lines parted by blank lines outside fenced code. Each
// block answers where it starts.
function splitFrom(text: string, from: number): { text: string; at: number }[] {
  const out: { text: string; at: number }[] = [];
  let start = from;
  let fence: string | null = null;
  let pos = from;
  let blank = false;
  const cut = (end: number) => {
    const b = text.slice(start, end);
    if (b.trim() !== "") out.push({ text: b, at: start });
    start = end;
  };
  while (pos <= text.length) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(pos, end);
    const f = FENCE.exec(line)?.[1];
    if (fence) {
      if (f && f[0] === fence[0] && f.length >= fence.length && line.trim() === f) fence = null;
    } else if (f) {
      if (blank && pos > start) cut(pos);
      fence = f;
    } else if (line.trim() === "") {
      blank = true;
    } else if (blank) {
      if (pos > start) cut(pos);
    }
    if (!fence && line.trim() !== "") blank = false;
    if (nl < 0) break;
    pos = nl + 1;
  }
  if (start < text.length) cut(text.length);
  return out;
}

export const markdownBlocks = (text: string): string[] => splitFrom(text, 0).map((b) => b.text);

export interface Split {
  text: string;
  blocks: { text: string; at: number }[];
}

// Text that only grows (a streamed answer) is split again from its last block on, not from the start.
export function grownSplit(prev: Split | null, text: string): Split {
  if (prev && prev.text === text) return prev;
  if (prev && prev.blocks.length > 0 && text.startsWith(prev.text)) {
    const last = prev.blocks[prev.blocks.length - 1]!;
    return { text, blocks: [...prev.blocks.slice(0, -1), ...splitFrom(text, last.at)] };
  }
  return { text, blocks: splitFrom(text, 0) };
}

function useBlocks(text: string): string[] {
  const cache = useRef<Split | null>(null);
  cache.current = grownSplit(cache.current, text);
  return cache.current.blocks.map((b) => b.text);
}

// Settled blocks in groups, so a growing answer reconciles a few groups and its tail.
const GROUP = 32;

const Group = memo(function Group({ blocks }: { blocks: string[] }) {
  return (
    <>
      {blocks.map((b, i) => (
        <Block key={i} text={b} />
      ))}
    </>
  );
}, (a, b) => a.blocks.length === b.blocks.length && a.blocks.every((t, i) => t === b.blocks[i]));

export function Markdown({ text, className }: { text: string; className?: string }) {
  const blocks = useBlocks(text);
  const groups: string[][] = [];
  for (let i = 0; i < blocks.length; i += GROUP) groups.push(blocks.slice(i, i + GROUP));
  return (
    <div className={`vorn-md ${className ?? ""}`}>
      {groups.map((g, i) => (
        <Group key={i} blocks={g} />
      ))}
    </div>
  );
}
