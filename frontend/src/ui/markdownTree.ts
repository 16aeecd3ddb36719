// The parse half of a model answer's rendering: markdown to an HTML tree, GitHub-flavoured, raw
// HTML kept as raw nodes for the page to drop. It runs in the parse worker, or in the page when
// there is none; the page turns the tree into elements.
import type { Root } from "hast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).freeze();

export function markdownTree(text: string): Root {
  return processor.runSync(processor.parse(text)) as Root;
}

export interface ParseAsk {
  id: number;
  texts: string[];
}
export interface ParseAnswer {
  id: number;
  trees: Root[];
}
