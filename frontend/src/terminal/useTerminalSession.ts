// The hook that binds a terminal renderer to a pane: mounting attaches the leaf's callbacks and
// container and opens its session, visibility binds or hides its renderer, and the answer is the
// pane's view of the leaf.
import { useEffect, useMemo, useRef } from "react";

import { focusLeaf, leafBuffer, leafSelection, writeToLeaf } from "./api";
import { bindLeaf, focusTerm, hideLeaf, showLeaf } from "./binding";
import type { BlockMatch, BlockModeText, CommandBlockTracker, VisibleBlocks } from "./blocks";
import { applyCursorBlink, applyThemeToAll, installGlobalListeners } from "./globals";
import { ensureLeaf, type LeafCallbacks, leafBlockMode, leaves, subscribeBlocks } from "./leaves";
import { startSession } from "./session";
import { giveUpSlot, rendererPool } from "./slots";

export interface TerminalSessionOptions extends LeafCallbacks {
  leafId: number;
  container: React.RefObject<HTMLElement | null>;
  visible: boolean;
  focused?: boolean;
  initialCwd?: string | null;
  blocks?: boolean;
  isPrivate?: boolean;
}

export interface TerminalSessionApi {
  write(text: string): boolean;
  focus(): void;
  getBuffer(lines?: number): string;
  getSelection(): string;
  applyTheme(): void;
  blockMode(): BlockModeText;
  selectBlockAt(y: number): void;
  readBlockId(id: string): ReturnType<CommandBlockTracker["readById"]>;
  subscribeBlocks(fn: () => void): () => void;
  visibleBlocks(): VisibleBlocks;
  searchBlock(id: string, text: string): BlockMatch[];
  revealMatch(hit: BlockMatch): void;
  clearSearch(): void;
}

export function useTerminalSession(o: TerminalSessionOptions): TerminalSessionApi {
  const { leafId, container, visible, focused = true, initialCwd = null, blocks = false } = o;
  const cbRef = useRef<LeafCallbacks>({});
  cbRef.current = { onSearchReady: o.onSearchReady, onExit: o.onExit, onCwd: o.onCwd };

  // Mounting: whenever the leaf, the container or the flavour changes.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    rendererPool();
    installGlobalListeners();
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    leaf.blocks = blocks;
    leaf.isPrivate = !!o.isPrivate;
    let live = true;
    const callbacks: LeafCallbacks = {
      onSearchReady: (id, s) => cbRef.current.onSearchReady?.(id, s),
      onExit: (id, code) => cbRef.current.onExit?.(id, code),
      onCwd: (id, cwd) => cbRef.current.onCwd?.(id, cwd),
    };
    // The shell starts before the renderer is built and fitted, when a fitted pane of the same box
    // gives its size; otherwise after the first fit, as a resize just after its start would make it
    // draw its prompt again.
    if (!leaf.pty && !leaf.ptyOpening && !leaf.shellExited && leaf.cols === 0) {
      const grid = rendererPool().gridOf(el.clientWidth, el.clientHeight);
      if (grid) {
        leaf.cols = grid.cols;
        leaf.rows = grid.rows;
        void startSession(leaf, leaf.initialCwd);
      }
    }
    void leaf.ready.then(() => {
      if (!live || leaf.disposed) return;
      leaf.callbacks = callbacks;
      leaf.container = el;
      if (leaf.pendingExit) {
        const { code } = leaf.pendingExit;
        leaf.pendingExit = null;
        callbacks.onExit?.(leaf.id, code);
      }
      if (leaf.visibleNow) bindLeaf(leaf);
      if (!leaf.pty && !leaf.ptyOpening && !leaf.shellExited) void startSession(leaf, leaf.initialCwd);
    });
    return () => {
      live = false;
      if (leaf.container !== el) return;
      leaf.callbacks = {};
      giveUpSlot(leaf);
      leaf.container = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [leafId, container, blocks]);

  useEffect(() => {
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    leaf.isPrivate = !!o.isPrivate;
  }, [leafId, o.isPrivate]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const leaf = ensureLeaf(leafId, initialCwd, blocks);
    const was = leaf.visibleNow;
    leaf.visibleNow = visible;
    leaf.focusedNow = focused;
    if (!leaf.container) return;
    if (visible && !was) showLeaf(leaf);
    else if (!visible && was) hideLeaf(leaf);
    else if (visible && focused) {
      const slot = rendererPool().showing(leafId);
      if (slot && !slot.parked) focusTerm(leaf, slot);
    }
    applyCursorBlink();
  }, [leafId, visible, focused]); // eslint-disable-line react-hooks/exhaustive-deps

  return useMemo<TerminalSessionApi>(() => {
    const tracker = () => leaves.get(leafId)?.blockDecorations ?? null;
    return {
      write: (text) => writeToLeaf(leafId, text),
      focus: () => focusLeaf(leafId),
      getBuffer: (lines = 200) => leafBuffer(leafId, lines),
      getSelection: () => leafSelection(leafId),
      applyTheme: applyThemeToAll,
      blockMode: () => leafBlockMode(leafId),
      selectBlockAt: (y) => tracker()?.selectBlockAt(y),
      readBlockId: (id) => tracker()?.readById(id) ?? null,
      subscribeBlocks: (fn) => subscribeBlocks(leafId, fn),
      visibleBlocks: () => tracker()?.visibleBlocks() ?? { blocks: [], sticky: null },
      searchBlock: (id, text) => tracker()?.searchBlock(id, text) ?? [],
      revealMatch: (hit) => tracker()?.revealMatch(hit),
      clearSearch: () => tracker()?.clearSearch(),
    };
  }, [leafId]);
}
