// Markdown from outside the program: blocks split the same however the text arrived, no raw HTML,
// links to the opener, remote images as text.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { setCodeHighlighter, type CodeSpan } from "../src/ui/code";
import { Markdown, grownSplit, markdownBlocks, parsedTree, setBlockParser, type Split } from "../src/ui/markdown";
import { markdownTree } from "../src/ui/markdownTree";
import { installMemoryBridge } from "./memory-bridge";
import "./workbench/dom";

const SAMPLE = "# Title\n\nA paragraph\nwith two lines.\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\n- one\n- two\n\n~~~\nx\n~~~\n\n\n\nlast words";

test("blocks: paragraphs apart, fenced code whole", () => {
  expect(markdownBlocks(SAMPLE).map((b) => b.trim())).toEqual([
    "# Title",
    "A paragraph\nwith two lines.",
    "```ts\nconst a = 1;\n\n\nconst b = 2;\n```",
    "- one\n- two",
    "~~~\nx\n~~~",
    "last words",
  ]);
});

test("a text grown in pieces of any size splits as the whole text does", () => {
  const whole = markdownBlocks(SAMPLE);
  for (let step = 1; step <= 7; step++) {
    let s: Split | null = null;
    for (let at = step; at < SAMPLE.length + step; at += step) s = grownSplit(s, SAMPLE.slice(0, at));
    expect(s!.blocks.map((b) => b.text)).toEqual(whole);
  }
});

test("no raw HTML; a link click goes to the opener; an image stays text", async () => {
  const bridge = installMemoryBridge();
  const el = document.createElement("div");
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(<Markdown text={'<b onclick="x()">hi</b> <script>alert(1)</script>\n\n[site](https://example.com/a) ![pic](https://example.com/p.png)'} />));
  expect(el.querySelector("b, script, img")).toBeNull();
  expect(el.textContent).toContain("[image: pic]");
  const link = el.querySelector("a")!;
  await act(async () => link.click());
  expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([["plugin:opener|open_url", { url: "https://example.com/a" }]]);
});

// Definitions usually stand at the end, blocks away from the links and notes that use them.
test("reference links and footnotes resolve across the answer's blocks", async () => {
  installMemoryBridge();
  const el = document.createElement("div");
  document.body.appendChild(el);
  const text = "See [the docs][1] and [the guide][guide].\n\nA claim[^src].\n\n```md\n[not]: a definition\n```\n\n[1]: https://example.com/docs\n[guide]: https://example.com/guide \"Guide\"\n[^src]: Where it comes from.";
  await act(async () => createRoot(el).render(<Markdown text={text} />));
  const links = [...el.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]);
  expect(links).toEqual(expect.arrayContaining([["the docs", "https://example.com/docs"], ["the guide", "https://example.com/guide"]]));
  expect(el.textContent).not.toContain("][");
  expect(el.textContent).not.toContain("[^src]");
  expect(el.querySelector("section[data-footnotes]")?.textContent).toContain("Where it comes from.");
  expect(el.querySelector("sup a")?.textContent).toBe("1");
});

// A long answer: its full groups are boxes the page may skip off screen; the group still growing
// is not, and the answer reads the same streamed in pieces as rendered whole.
test("a long answer streamed in pieces renders as the whole one, in full groups and a live one", async () => {
  installMemoryBridge();
  const blocks = Array.from({ length: 70 }, (_, i) => (i % 7 === 6 ? `\`\`\`ts\nconst v${i} = ${i};\n\`\`\`` : i % 3 ? `Paragraph ${i} with *emphasis*.` : `## Heading ${i}`));
  const text = blocks.join("\n\n");
  const mount = () => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    return { el, root: createRoot(el) };
  };
  const streamed = mount();
  for (let at = 1; at < text.length; at += 97) await act(async () => streamed.root.render(<Markdown text={text.slice(0, at)} />));
  await act(async () => streamed.root.render(<Markdown text={text} />));
  const whole = mount();
  await act(async () => whole.root.render(<Markdown text={text} />));
  for (const { el } of [streamed, whole]) {
    const groups = [...el.querySelectorAll(".md-answer > .md-group")];
    expect(groups.map((g) => [g.childElementCount, g.classList.contains("md-group-full")])).toEqual([
      [32, true],
      [32, true],
      [6, false],
    ]);
  }
  expect(streamed.el.innerHTML).toBe(whole.el.innerHTML);
  expect(whole.el.querySelectorAll(".md-code").length).toBe(10);
  expect(whole.el.querySelector(".md-group:last-child")!.textContent).toContain("Paragraph 68");
});

// A code block still streaming is highlighted again as it grows: until the new colours come, the
// part coloured before keeps them and the new text shows plain, never the whole block bare.
test("a growing code block keeps its colours while it is highlighted again", async () => {
  installMemoryBridge();
  const asked: { code: string; done: (s: CodeSpan[]) => void }[] = [];
  setCodeHighlighter((code) => new Promise((done) => asked.push({ code, done })));
  const words = (code: string): CodeSpan[] => code.split(/(\s+)/).map((text) => ({ text, cls: /\S/.test(text) ? "tok" : "" }));
  const el = document.createElement("div");
  document.body.appendChild(el);
  const root = createRoot(el);
  const answer = (code: string) => root.render(<Markdown text={"Here:\n\n```ts\n" + code} />);
  const shown = () => [...el.querySelectorAll(".md-code-body code .tok")].map((s) => s.textContent);
  try {
    await act(async () => answer("const a = 1;\n"));
    await act(async () => asked.at(-1)!.done(words(asked.at(-1)!.code)));
    expect(shown()).toEqual(["const", "a", "=", "1;"]);
    await act(async () => answer("const a = 1;\nlet b = 2;\n"));
    expect(shown()).toEqual(["const", "a", "=", "1;"]);
    expect(el.querySelector(".md-code-body code")!.textContent).toBe("const a = 1;\nlet b = 2;");
    await act(async () => asked.at(-1)!.done(words(asked.at(-1)!.code)));
    expect(shown()).toEqual(["const", "a", "=", "1;", "let", "b", "=", "2;"]);
    // Text that no longer extends what was coloured shows plain until its own colours come.
    await act(async () => answer("let c;\n"));
    expect(shown()).toEqual([]);
    expect(el.querySelector(".md-code-body code")!.textContent).toBe("let c;");
  } finally {
    setCodeHighlighter(null);
    act(() => root.unmount());
  }
});

// Blocks parsed off the page, as by the worker: trees cross a structured clone and come back when
// the test lets them. Until then the view shows what it showed, it asks once at a time, and what
// is in shows in order.
test("an answer whose blocks are parsed off the page shows its last parsed state, then the same as parsed in place", async () => {
  installMemoryBridge();
  const asks: { texts: string[]; answer: () => void }[] = [];
  setBlockParser(
    (texts) =>
      new Promise((done) =>
        asks.push({
          texts,
          answer: () => {
            for (const t of texts) parsedTree(t, structuredClone(markdownTree(t)));
            done();
          },
        }),
      ),
  );
  const mount = () => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    return { el, root: createRoot(el) };
  };
  const text = '## Off the page\n\nSome *words* and [a link](https://example.com/x).\n\n<b onclick="x()">raw</b> <script>alert(1)</script>\n\n```ts\nconst a = 1;\n```\n\n![pic](https://example.com/p.png) [bad](javascript:alert(1))';
  const streamed = mount();
  try {
    await act(async () => streamed.root.render(<Markdown text="## Off" />));
    expect(asks).toEqual([]);
    const first = streamed.el.innerHTML;
    expect(streamed.el.querySelector("h2")?.textContent).toBe("Off");
    for (let at = 20; at < text.length; at += 20) await act(async () => streamed.root.render(<Markdown text={text.slice(0, at)} />));
    await act(async () => streamed.root.render(<Markdown text={text} />));
    expect(asks.length).toBe(1);
    expect(streamed.el.innerHTML).toBe(first);
    // The first blocks asked for show once they are in, the rest of the text not yet.
    await act(async () => asks.shift()!.answer());
    expect(streamed.el.querySelector("h2")?.textContent).toBe("Off the page");
    expect(streamed.el.textContent).not.toContain("Some");
    expect(asks.length).toBe(1);
    while (asks.length) await act(async () => asks.shift()!.answer());
    setBlockParser(null);
    const whole = mount();
    await act(async () => whole.root.render(<Markdown text={text} />));
    expect(streamed.el.innerHTML).toBe(whole.el.innerHTML);
    expect(streamed.el.querySelector("b, script, img")).toBeNull();
    expect(streamed.el.textContent).toContain("[image: pic]");
    expect([...streamed.el.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://example.com/x", "https://example.com/p.png", null]);
  } finally {
    setBlockParser(null);
  }
});
