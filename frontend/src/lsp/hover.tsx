// Hover: the server's text for the symbol under the mouse, markdown through the page's markdown view
// (raw HTML skipped, links to the opener), plain text as text.
import type { Extension } from "@codemirror/state";
import { hoverTooltip, type EditorView, type Tooltip } from "@codemirror/view";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { MarkdownView } from "../ui/markdown";
import type { Attachment } from "./attachment";
import { toOffset, type Range } from "./protocol";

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

export function hover(att: Attachment): Extension {
  let seq = 0;
  return hoverTooltip(async (view: EditorView, pos: number): Promise<Tooltip | null> => {
    if (!att.client.capabilities.hoverProvider) return null;
    const mine = ++seq;
    let r: { contents?: HoverContents; range?: Range } | null;
    try {
      r = await att.client.request("textDocument/hover", att.at(pos));
    } catch {
      return null;
    }
    if (mine !== seq || !r) return null;
    const parts = hoverParts(r.contents, att.languageId);
    if (!parts.length) return null;
    const doc = view.state.doc;
    const from = (r.range && toOffset(doc, r.range.start)) ?? pos;
    const to = (r.range && toOffset(doc, r.range.end)) ?? pos;
    return { pos: from, end: to, above: true, create: () => renderHover(parts) };
  });
}
