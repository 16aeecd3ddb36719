// Rendered markdown from outside sources (workspace files, model answers): GitHub-flavoured, never
// raw HTML, and no link ever navigates the page: http(s) links go to the system browser, the rest
// do nothing. Fenced blocks go through the code-block component. A model's answer, which grows
// while it streams, is split into blocks so only the last one is parsed again each time.
import { memo, useDeferredValue, useRef, type MouseEvent, type ReactElement, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

import { opener } from "../frame/shell";
import { CodeBlock, type CodeRunner } from "./code";
import "./markdown.css";

const WEB = /^https?:\/\//i;

// Every click on a link is taken here.
export function onMarkdownLink(e: MouseEvent, href: string | undefined): void {
  e.preventDefault();
  e.stopPropagation();
  if (href && WEB.test(href)) opener.openUrl(href).catch((err) => console.error("[vorn] open link failed:", err));
}

// Addresses kept in the rendered tree: web and mail links, in-page anchors, and images from the
// web or inline data; nothing that would load from the program's own origin.
export function safeUrl(url: string, key: string): string {
  const u = url.trim();
  if (key === "src") return WEB.test(u) || /^data:image\//i.test(u) ? u : "";
  return WEB.test(u) || /^mailto:/i.test(u) || u.startsWith("#") ? u : "";
}

function textOf(children: ReactNode): string {
  if (typeof children === "string") return children;
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

function markdownComponents(onRun?: CodeRunner, streaming?: boolean): Components {
  return {
    a: ({ href, children, title }) => (
      <a href={href || undefined} title={title ?? href} onClick={(e) => onMarkdownLink(e, href)} onAuxClick={(e) => onMarkdownLink(e, href)}>
        {children}
      </a>
    ),
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children, node }) => {
      const lang = /language-([\w#+.-]+)/.exec(className ?? "")?.[1];
      const block = !!lang || (node?.position && node.position.start.line !== node.position.end.line) || textOf(children).includes("\n");
      if (!block) return <code className="md-inline-code">{children}</code>;
      return <CodeBlock code={textOf(children).replace(/\n$/, "")} language={lang ?? ""} onRun={onRun} streaming={streaming} />;
    },
  };
}

export function MarkdownView({ text, onRun, streaming }: { text: string; onRun?: CodeRunner; streaming?: boolean }) {
  return (
    <div className="md-body">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={markdownComponents(onRun, streaming)} urlTransform={safeUrl} skipHtml>
        {text}
      </ReactMarkdown>
    </div>
  );
}

// A model's answer loads nothing by itself: an image stays its text, a link to open.
const answerComponents: Components = {
  ...markdownComponents(),
  img: ({ alt, src }) => {
    const href = typeof src === "string" ? src : undefined;
    return (
      <a href={href} className="md-image-link" onClick={(e) => onMarkdownLink(e, href)}>
        {alt ? `[image: ${alt}]` : "[image]"}
      </a>
    );
  },
};
const remarkPlugins = [remarkGfm];

// Blocks by their text, parsed once: a render of a growing answer that React sets aside for a newer
// one keeps the blocks it parsed.
const parsed = new Map<string, ReactElement>();
const PARSED_MAX = 4096;

function parsedBlock(text: string): ReactElement {
  let el = parsed.get(text);
  if (!el) {
    el = ReactMarkdown({ children: text, remarkPlugins, components: answerComponents, urlTransform: safeUrl, skipHtml: true });
    if (parsed.size >= PARSED_MAX) parsed.delete(parsed.keys().next().value!);
    parsed.set(text, el);
  }
  return el;
}

const Block = memo(function Block({ text }: { text: string }) {
  return parsedBlock(text);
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
    const f = FENCE.exec(line)?.[1] ?? null;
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

// Settled blocks in groups, so a growing answer reconciles a few groups and its tail. A full group
// is a box of its own that the page neither lays out nor paints while it is off screen: a long
// answer's layout then walks a few dozen boxes each frame, not every block.
const GROUP = 32;

const Group = memo(
  function Group({ blocks, full }: { blocks: string[]; full: boolean }) {
    return (
      <div className={full ? "md-group md-group-full" : "md-group"}>
        {blocks.map((b, i) => (
          <Block key={i} text={b} />
        ))}
      </div>
    );
  },
  (a, b) => a.full === b.full && a.blocks.length === b.blocks.length && a.blocks.every((t, i) => t === b.blocks[i]),
);

// A reference or footnote definition: the links and notes that use it may stand in other blocks,
// so an answer with one is parsed whole.
const DEFINITION = /^ {0,3}\[\^?[^\]\n]+\]:/m;

// A model's answer, streamed or finished. The text as it grows renders in the background, between
// frames, not in the update that brought it.
export function Markdown({ text: latest, className }: { text: string; className?: string }) {
  const text = useDeferredValue(latest);
  const split = useBlocks(text);
  const blocks = DEFINITION.test(text) ? [text] : split;
  const groups: string[][] = [];
  for (let i = 0; i < blocks.length; i += GROUP) groups.push(blocks.slice(i, i + GROUP));
  return (
    <div className={`md-body md-answer ${className ?? ""}`}>
      {groups.map((g, i) => (
        <Group key={i} blocks={g} full={i < groups.length - 1} />
      ))}
    </div>
  );
}
