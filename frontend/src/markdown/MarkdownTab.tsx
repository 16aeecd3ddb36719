// The view of a markdown tab: the file read once and rendered, with the switch to its text.
import { useEffect, useState, type ComponentType } from "react";

import { readFile } from "../frame/calls";
import { ViewToggle } from "../editor";
import { MarkdownView } from "../ui/markdown";
import { setMarkdownView, type MarkdownTab } from "../workbench/tabs";
import { setTabs } from "../workbench/store";
import type { TabViewProps } from "../workbench/views";
import { runInTerminal } from "./run";
import "./markdown.css";

type State =
  | { kind: "loading" }
  | { kind: "ready"; content: string }
  | { kind: "binary" }
  | { kind: "toolarge"; size: number; limit: number }
  | { kind: "error"; message: string };

function MarkdownTabView({ tab }: TabViewProps<MarkdownTab>) {
  const [state, setState] = useState<State>({ kind: "loading" });
  useEffect(() => {
    let gone = false;
    setState({ kind: "loading" });
    readFile(tab.path).then(
      (r) => {
        if (gone) return;
        if (r.kind === "text") setState({ kind: "ready", content: r.content });
        else if (r.kind === "binary") setState({ kind: "binary" });
        else setState({ kind: "toolarge", size: r.size, limit: r.limit });
      },
      (e) => !gone && setState({ kind: "error", message: String(e) }),
    );
    return () => {
      gone = true;
    };
  }, [tab.path]);
  return (
    <div className="md-tab">
      <ViewToggle mode="rendered" dirty={false} onChoose={(v) => setTabs((s) => setMarkdownView(s, tab.id, v))} />
      {state.kind === "loading" ? <div className="md-note">Loading…</div> : null}
      {state.kind === "binary" ? <div className="md-note">Binary file — cannot render as markdown.</div> : null}
      {state.kind === "toolarge" ? <div className="md-note">{`File is ${state.size} bytes; limit ${state.limit}.`}</div> : null}
      {state.kind === "error" ? <div className="md-note md-error">{`Failed to read file: ${state.message}`}</div> : null}
      {state.kind === "ready" ? (
        <div className="md-scroll">
          <MarkdownView text={state.content} onRun={(code) => runInTerminal(code)} />
        </div>
      ) : null}
    </div>
  );
}

export const MarkdownTabViewComponent = MarkdownTabView as ComponentType<TabViewProps>;
