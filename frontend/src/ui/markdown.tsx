// Rendered markdown from outside sources (workspace files, model answers): GitHub-flavoured, never
// raw HTML, and no link ever navigates the page: http(s) links go to the system browser, the rest
// do nothing. Fenced blocks go through the code-block component. A model's answer, which grows
// while it streams, is split into blocks so only the last one is parsed again each time.
import type { Root } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { memo, startTransition, useDeferredValue, useEffect, useRef, useState, type MouseEvent, type ReactElement, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { visit } from "unist-util-visit";

import { opener } from "../frame/shell";
import { CodeBlock, type CodeRunner } from "./code";
import { markdownTree, type ParseAnswer, type ParseAsk } from "./markdownTree";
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

// A parsed tree to elements, as the markdown component makes them from its own parse: raw HTML
// dropped, every address through safeUrl.
function answerElement(tree: Root): ReactElement {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children.splice(index, 1);
      return index;
    }
    if (node.type !== "element") return;
    for (const key in urlAttributes) {
      const test = urlAttributes[key];
      if (Object.hasOwn(node.properties, key) && (test === null || test.includes(node.tagName)))
        node.properties[key] = safeUrl(String(node.properties[key] || ""), key);
    }
  });
  return toJsxRuntime(tree, { Fragment, components: answerComponents, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true });
}

// Blocks by their text, parsed once: a render of a growing answer that React sets aside for a newer
// one keeps the blocks it parsed. Trees parsed off the page wait in `trees` until a render needs
// them; a growing block's older trees may never be needed, so both maps keep only the newest.
const parsed = new Map<string, ReactElement>();
const trees = new Map<string, Root>();
const PARSED_MAX = 4096;

function remember<T>(map: Map<string, T>, text: string, value: T): void {
  if (map.size >= PARSED_MAX) map.delete(map.keys().next().value!);
  map.set(text, value);
}

function parsedBlock(text: string): ReactElement {
  let el = parsed.get(text);
  if (!el) {
    const tree = trees.get(text);
    trees.delete(text);
    el = answerElement(tree ?? markdownTree(text));
    remember(parsed, text, el);
  }
  return el;
}

// Parses blocks off the page; settles once their trees are in (see parsedTree).
export type BlockParser = (texts: string[]) => Promise<void>;

export function parsedTree(text: string, tree: Root): void {
  remember(trees, text, tree);
}

let worker: Worker | null = null;
let asked = 0;
const waiting = new Map<number, { texts: string[]; done: () => void }>();

function workerParse(texts: string[]): Promise<void> {
  if (!worker) {
    worker = new Worker(new URL("./markdown.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<ParseAnswer>) => {
      const ask = waiting.get(e.data.id);
      if (!ask) return;
      waiting.delete(e.data.id);
      e.data.trees.forEach((tree, i) => parsedTree(ask.texts[i]!, tree));
      ask.done();
    };
    // A worker that fails leaves the parsing to the page.
    worker.onerror = (e) => {
      console.error("[vorn] markdown worker failed:", e.message);
      blockParser = null;
      for (const ask of waiting.values()) ask.done();
      waiting.clear();
    };
  }
  const id = ++asked;
  worker.postMessage({ id, texts } satisfies ParseAsk);
  return new Promise((done) => waiting.set(id, { texts, done }));
}

let blockParser: BlockParser | null = typeof Worker === "undefined" ? null : workerParse;

// Tests stand in for the worker; null parses in the page.
export function setBlockParser(p: BlockParser | null): void {
  blockParser = p;
}

// Blocks asked for at once: an ask settles sooner, and the answer shows its blocks as they come.
const ASK_MAX = 16;

const ready = (b: string) => parsed.has(b) || trees.has(b);

// The first blocks of `blocks` not parsed yet, from the first one on.
function unparsed(blocks: string[]): string[] {
  const out: string[] = [];
  for (let i = blocks.findIndex((b) => !ready(b)); i >= 0 && i < blocks.length && out.length < ASK_MAX; i++) if (!ready(blocks[i]!)) out.push(blocks[i]!);
  return out;
}

// The blocks to show for `blocks`: each one once it is parsed. Until then a block shows as it was
// last shown, and nothing after it: a growing answer neither empties nor flickers nor skips text
// while its new blocks are parsed off the page. A view's first blocks are parsed in the page, so a
// view never opens empty. The next ask goes out as soon as one is answered, so the parse never
// waits for the page to render; the trees render in the background, between frames.
function useParsedBlocks(blocks: string[]): string[] {
  const shown = useRef<string[] | null>(null);
  const latest = useRef(blocks);
  const busy = useRef(false);
  const [, setAnswered] = useState(0);
  latest.current = blocks;
  let show = blocks;
  if (shown.current && blockParser) {
    const at = blocks.findIndex((b) => !ready(b));
    if (at >= 0) {
      const before = shown.current[at];
      show = blocks.slice(0, at);
      if (before !== undefined && ready(before)) show.push(before);
    }
  }
  useEffect(() => {
    const ask = () => {
      const next = busy.current || !blockParser ? [] : unparsed(latest.current);
      if (next.length === 0) return;
      busy.current = true;
      void blockParser!(next).then(() => {
        busy.current = false;
        ask();
        startTransition(() => setAnswered((n) => n + 1));
      });
    };
    ask();
  });
  shown.current = show;
  return show;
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
  const blocks = useParsedBlocks(DEFINITION.test(text) ? [text] : split);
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
