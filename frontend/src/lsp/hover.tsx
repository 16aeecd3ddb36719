// Hover content: markdown through the page's markdown view (raw HTML skipped, links to the opener),
// plain text as text.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { MarkdownView } from "../ui/markdown";

export interface HoverPart {
  markdown: boolean;
  text: string;
}

type MarkedString = string | { language: string; value: string };
type HoverContents = MarkedString | MarkedString[] | { kind: string; value: string };

const fence = (lang: string, value: string) => "```" + lang + "\n" + value + "\n```";

// The parts of a hover answer; a marked string with a language is a code block in the editor's language.
export function hoverParts(contents: HoverContents | null | undefined, language: string): HoverPart[] {
  if (!contents) return [];
  const one = (c: MarkedString | { kind: string; value: string }): HoverPart | null => {
    if (typeof c === "string") return c ? { markdown: true, text: c } : null;
    if ("kind" in c) return c.value ? { markdown: c.kind === "markdown", text: c.value } : null;
    if ("language" in c) return c.value ? { markdown: true, text: fence(c.language || language, c.value) } : null;
    return null;
  };
  const list = Array.isArray(contents) ? contents : [contents];
  return list.map(one).filter((p): p is HoverPart => !!p);
}

function HoverView({ parts }: { parts: HoverPart[] }) {
  const rich = parts.some((p) => p.markdown);
  return (
    <div className="lsp-hover">
      {parts.map((p, i) => (
        <div key={i} className={rich && i > 0 ? "lsp-hover-part lsp-hover-gap" : "lsp-hover-part"}>
          {p.markdown ? <MarkdownView text={p.text} /> : <div className="lsp-hover-plain">{p.text}</div>}
        </div>
      ))}
    </div>
  );
}

// The element of one tooltip and its clean-up.
export function renderHover(parts: HoverPart[]): { dom: HTMLElement; destroy(): void } {
  const dom = document.createElement("div");
  const root = createRoot(dom);
  flushSync(() => root.render(<HoverView parts={parts} />));
  return { dom, destroy: () => queueMicrotask(() => root.unmount()) };
}
