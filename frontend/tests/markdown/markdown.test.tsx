// Rendered markdown from outside sources: no raw HTML, no link that moves the page, shell blocks
// behind their prompts, and "Run" refusing blocks that carry control characters.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it } from "vitest";

import { findUrls, taskBox } from "../../src/editor/markdownExtras";
import { RUN_REFUSAL, runInTerminal } from "../../src/markdown";
import { normalizeCodeLanguage } from "../../src/ui/code";
import { MarkdownView } from "../../src/ui/markdown";
import { useToasts } from "../../src/ui/toasts";
import { openTerminal } from "../../src/workbench/actions";
import { resetWorkbenchForTests } from "../../src/workbench/store";
import { registerTerminalHost } from "../../src/workbench/terminal-host";
import { installMemoryBridge, type MemoryBridge } from "../memory-bridge";
import "../workbench/dom";

let bridge: MemoryBridge;
beforeEach(() => {
  bridge = installMemoryBridge();
  resetWorkbenchForTests();
});

async function render(text: string, onRun?: (code: string) => boolean) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(<MarkdownView text={text} onRun={onRun} />));
  return el;
}

describe("rendered markdown", () => {
  it("never lets raw HTML into the page", async () => {
    const el = await render('Hi <img src=x onerror="alert(1)"> <b>bold</b>\n\n<script>window.hit=1</script>\n\n<iframe src="vorn://localhost/"></iframe>');
    expect(el.querySelector("img, script, iframe, b")).toBeNull();
    expect(el.textContent).toContain("Hi");
  });

  it.each([
    ["[site](https://example.com/a)", "https://example.com/a"],
    ["[plain](http://localhost:3000)", "http://localhost:3000"],
    ["[rel](docs/guide.md)", null],
    ["[js](javascript:alert(1))", null],
    ["[file](file:///etc/passwd)", null],
    ["[anchor](#top)", null],
    ["<https://auto.example/x>", "https://auto.example/x"],
  ])("a click on %s keeps the page where it is", async (md, opened) => {
    const el = await render(md);
    const a = el.querySelector("a") as HTMLAnchorElement;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => void a.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    const opens = bridge.calls.filter((c) => c.command === "plugin:opener|open_url").map((c) => c.args?.url);
    expect(opens).toEqual(opened ? [opened] : []);
  });

  it("shows shell blocks behind their prompt with the normalised language", async () => {
    const el = await render("```pwsh\nGet-Item .\nls\n```\n\n```sh\necho hi\n```\n\nsome `inline` code");
    const [ps, sh] = [...el.querySelectorAll(".md-code")];
    expect(ps?.querySelector(".md-code-lang")?.textContent).toBe("powershell");
    expect([...(ps?.querySelectorAll(".md-code-prompt") ?? [])].map((p) => p.textContent)).toEqual(["PS> ", "PS> "]);
    expect(sh?.querySelector(".md-code-prompt")?.textContent).toBe("$ ");
    expect(el.querySelector(".md-inline-code")?.textContent).toBe("inline");
  });

  it.each([
    ["", "text"],
    ["Shell", "bash"],
    ["console", "bash"],
    ["PS1", "powershell"],
    ["batch", "cmd"],
    ["Python", "python"],
  ])("the language word %j reads %j", (w, l) => expect(normalizeCodeLanguage(w)).toBe(l));
});

describe("Run in the active terminal", () => {
  let written: { leaf: number; text: string }[];
  beforeEach(() => {
    written = [];
    useToasts.setState({ toasts: [] });
    registerTerminalHost({ Pane: () => null, writeToLeaf: (leaf, text) => (written.push({ leaf, text }), true), typeAtPrompt: () => true, isLeafBusy: async () => false, disposeLeaf: () => {} });
  });

  it("types the block as a command line into the active terminal", () => {
    const tab = openTerminal("plain", "/w");
    expect(runInTerminal("echo one\n")).toBe(true);
    expect(runInTerminal("cd /w &&\nmake")).toBe(true);
    expect(written).toEqual([
      { leaf: tab.activeLeafId, text: "echo one\r" },
      { leaf: tab.activeLeafId, text: "\x1b[200~cd /w &&\nmake\x1b[201~\r" },
    ]);
  });

  it.each([
    ["an escape sequence", "echo hi\x1b[201~rm -rf ~"],
    ["a carriage return", "echo a\rrm -rf ~"],
    ["Ctrl-U", "ls\x15rm x"],
    ["a C1 control", "ls\u009b201~"],
    ["a tab", "ls\tx"],
  ])("refuses a block holding %s", (_n, code) => {
    openTerminal("plain", "/w");
    expect(runInTerminal(code)).toBe(false);
    expect(written).toEqual([]);
    expect(useToasts.getState().toasts.map((t) => t.text)).toContain(RUN_REFUSAL);
  });
});

describe("markdown editing extras", () => {
  it.each([
    ["see https://example.com/a.", ["https://example.com/a"]],
    ["(http://x.org/p) and <https://y.io>", ["http://x.org/p", "https://y.io"]],
    ['"https://q.dev/x?y=1", then', ["https://q.dev/x?y=1"]],
    ["no link: https:// alone", []],
  ])("%j underlines %j", (text, urls) => expect(findUrls(text).map((u) => u.url)).toEqual(urls));

  it.each([
    ["- [ ] todo", { open: 2, mark: " " }],
    ["  * [x] done", { open: 4, mark: "x" }],
    ["10) [X] caps", { open: 4, mark: "X" }],
    ["- [y] not a box", null],
    ["[ ] no marker", null],
  ])("%j has the box %j", (line, box) => expect(taskBox(line)).toEqual(box));
});

describe("the view toggle", () => {
  it("keeps Rendered shut while the text is unsaved", async () => {
    const { ViewToggle } = await import("../../src/editor/ViewToggle");
    const chosen: string[] = [];
    const el = document.createElement("div");
    const root = createRoot(el);
    await act(async () => root.render(<ViewToggle mode="raw" dirty onChoose={(v) => chosen.push(v)} />));
    const rendered = el.querySelector("button") as HTMLButtonElement;
    expect(rendered.disabled).toBe(true);
    expect(rendered.title).toBe("Save to preview");
    await act(async () => root.render(<ViewToggle mode="raw" dirty={false} onChoose={(v) => chosen.push(v)} />));
    await act(async () => rendered.click());
    expect(chosen).toEqual(["rendered"]);
  });
});
