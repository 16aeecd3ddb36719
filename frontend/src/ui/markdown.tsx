// Rendered markdown from outside sources (workspace files, model answers): GitHub-flavoured, never
// raw HTML, and no link ever navigates the page: http(s) links go to the system browser, the rest
// do nothing. Fenced blocks go through the code-block component.
import type { MouseEvent, ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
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

export function MarkdownView({ text, onRun, streaming }: { text: string; onRun?: CodeRunner; streaming?: boolean }) {
  const components: Components = {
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
  return (
    <div className="md-body">
      <Markdown remarkPlugins={[remarkGfm]} components={components} urlTransform={safeUrl} skipHtml>
        {text}
      </Markdown>
    </div>
  );
}
