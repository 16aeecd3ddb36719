// The terminal pane of a terminal tab: one per leaf of the pane tree. The workbench mounts it and
// reaches the terminal through the handle it exposes.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";

import { BlockOverlay } from "./BlockOverlay";
import type { LeafCallbacks } from "./leaves";
import { useTerminalSession } from "./useTerminalSession";
import "./terminal.css";

export interface TerminalPaneHandle {
  write(text: string): boolean;
  focus(): void;
  getBuffer(lines?: number): string;
  getSelection(): string;
}

export interface TerminalPaneProps extends LeafCallbacks {
  leafId: number;
  visible: boolean;
  focused?: boolean;
  initialCwd?: string | null;
  blocks?: boolean;
  // A private tab's text is never handed to the assistant.
  isPrivate?: boolean;
  ref?: Ref<TerminalPaneHandle>;
}

export function TerminalPane(props: TerminalPaneProps) {
  const { leafId, visible, focused = true, initialCwd = null, blocks = false, isPrivate = false } = props;
  const container = useRef<HTMLDivElement>(null);
  const session = useTerminalSession({
    leafId,
    container,
    visible,
    focused,
    initialCwd,
    blocks,
    isPrivate,
    onSearchReady: props.onSearchReady,
    onExit: props.onExit,
    onCwd: props.onCwd,
  });

  useImperativeHandle(
    props.ref,
    () => ({
      write: session.write,
      focus: session.focus,
      getBuffer: session.getBuffer,
      getSelection: session.getSelection,
    }),
    [session],
  );

  // Re-theme one frame after the theme changes (dark/light mode and custom themes included).
  useEffect(() => {
    let raf = 0;
    const onTheme = () => {
      cancelAnimationFrame(raf);
      raf = requestAnimationFrame(() => session.applyTheme());
    };
    window.addEventListener("vorn:theme-applied", onTheme);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener("vorn:theme-applied", onTheme);
    };
  }, [session]);

  const term = (
    <div
      ref={container}
      className="vorn-term"
      data-leaf-id={leafId}
      data-blocks={blocks ? "" : undefined}
      style={{ visibility: visible ? undefined : "hidden", pointerEvents: visible ? undefined : "none" }}
      aria-hidden={!visible}
    />
  );
  if (!blocks) return <div className="vorn-term-pane">{term}</div>;
  return (
    <div className="vorn-term-pane vorn-term-pane-blocks">
      {term}
      <BlockOverlay leafId={leafId} session={session} visible={visible} containerRef={container} />
    </div>
  );
}
