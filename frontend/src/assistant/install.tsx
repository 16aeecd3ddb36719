// The assistant in the main window: its panel, floating window and selection pop-up in the
// workbench, its commands and status-bar buttons, the window's live facts for the tools, and the
// keys, sessions, model choice and snippets loaded at start.
import { useEffect, type ComponentType } from "react";
import { createPortal } from "react-dom";

import { editorSelectionAt } from "../editor";
import { setAgentAttach } from "../explorer";
import { isMac } from "../frame/platform";
import { initPrefs, prefs, usePrefs } from "../prefs/state";
import { spaceRoots } from "../spaces";
import { Glyph } from "../ui/glyphs";
import { leafSelection, leafSelectionForAi, leafTextForAi, pasteToLeaf, setTerminalHost } from "../terminal";
import { focusInTerminal, registerCommands, useCommandLabel, withShortcuts } from "../workbench/commands";
import { newPreview } from "../workbench/actions";
import { explorerRoot } from "../workbench/labels";
import { activeLeafCwd, activeTab, currentSpace, isTerminal, type TabsState } from "../workbench/tabs";
import { useWorkbench, wb } from "../workbench/store";
import { registerAiPanel, registerStatusItem, registerTabView, type TabViewProps } from "../workbench/views";
import { installAgentCentre } from "./agents";
import { AgentRunBridge } from "./chat/AgentRunBridge";
import { assistantShortcuts } from "./shortcuts";
import { AiComposerProvider } from "./chat/Composer";
import { AiPanel, ComposerAttachments, ComposerRow, aiUsable, blockTabActive, openModelsSettings, useAiUsable } from "./chat/Panel";
import { followSnippetChanges, loadSnippets } from "./chat/snippets";
import { attachPath, attachSelection, followEndpointRemoval, hydrateSessions, openPanel, setSelectedModelId, toggleMini, togglePanel, useChatStore } from "./chat/store";
import { registerAssistantTools, setWindowContext } from "./loop/context";
import { followKeyChanges, reloadKeys, useAiKeys } from "./providers/keys";
import { AiDiffTabView } from "./review/AiDiffTab";
import { hydrateAgents } from "./personas/store";
import { installDelegation } from "./subagents";
import { assistantTools } from "./tools";
import { ActiveConversation, AiMiniWindow } from "./window/MiniWindow";
import { SelectionAskAi, type SelectionReader } from "./window/SelectionPopup";
import "./assistant.css";

const usableNow = () => aiUsable(prefs(), useAiKeys.getState());

// Until the settings and the keys are read (the key store can take a while after a start), whether
// the AI is usable is not known: an action then waits for them rather than sending the person to
// the settings, or opening a panel that cannot show yet.
async function whenAiKnown(): Promise<void> {
  try {
    // The first load under way, or a new try after a failed one; then the keys, unless read.
    await initPrefs();
  } catch {
    return; // decided on what is known
  }
  if (!useAiKeys.getState().loaded) await reloadKeys(prefs().customEndpoints).catch(() => {});
}

// Runs `run` once the AI is known usable, else opens the settings on the models page.
const orSettings = (run: () => void) => () => void whenAiKnown().then(() => (usableNow() ? run() : openModelsSettings()));

// The selection of the terminal pane or editor an element lies in; a private pane offers none.
export const selectionReader: SelectionReader = {
  read(target) {
    const leaf = target.closest<HTMLElement>("[data-leaf-id]");
    if (leaf) return { text: leafSelectionForAi(Number(leaf.dataset.leafId)), source: "terminal" };
    const text = editorSelectionAt(target);
    return text === null ? null : { text, source: "editor" };
  },
};

function focusedLeafId(e?: Event): number | null {
  const el = (e?.target instanceof Element ? e.target : null) ?? document.activeElement;
  const leaf = el?.closest<HTMLElement>("[data-leaf-id]");
  return leaf ? Number(leaf.dataset.leafId) : null;
}

function askSelection(e?: KeyboardEvent): void {
  const leaf = focusedLeafId(e);
  if (leaf !== null) return attachSelection(leafSelectionForAi(leaf), "terminal");
  const el = (e?.target instanceof Element ? e.target : null) ?? document.activeElement;
  attachSelection((el && editorSelectionAt(el)) ?? window.getSelection()?.toString() ?? "", "editor");
}

// The tabs as the model may know them: without private terminals, whose folders stay out of every
// prompt, and with the last terminal folder taken from the others.
function withoutPrivate(s: TabsState): TabsState {
  const hidden = new Set(s.tabs.filter((t) => isTerminal(t) && t.private).map((t) => t.id));
  if (hidden.size === 0) return s;
  const tabs = s.tabs.filter((t) => !hidden.has(t.id));
  const space = currentSpace(s);
  const recent = s.mru.map((id) => tabs.find((t) => t.id === id)).find((t) => isTerminal(t) && t.spaceId === space && t.cwd);
  return { ...s, tabs, lastTerminalCwds: isTerminal(recent) && recent.cwd ? { [space]: recent.cwd } : {} };
}

// The facts the tools read, from the workbench as it is at the call.
function windowFacts() {
  const root = () => {
    const s = wb();
    return explorerRoot(withoutPrivate(s.tabs), s.launchCwd, s.home);
  };
  const activeTerminal = () => {
    const t = activeTab(wb().tabs);
    return isTerminal(t) ? t : null;
  };
  setWindowContext({
    getWorkspaceRoot: root,
    getSpaceRoots: spaceRoots,
    getCwd: () => {
      const t = activeTerminal();
      if (t && !t.private) {
        const cwd = activeLeafCwd(t);
        if (cwd) return cwd;
      }
      const tabs = wb().tabs.tabs;
      for (let i = tabs.length - 1; i >= 0; i--) {
        const x = tabs[i];
        if (isTerminal(x) && !x.private && x.cwd) return x.cwd;
      }
      return root();
    },
    getActiveFile: () => {
      const t = activeTab(wb().tabs);
      return t && t.kind === "editor" ? t.path : null;
    },
    isActiveTerminalPrivate: () => activeTerminal()?.private === true,
    getTerminalContext: () => {
      const t = activeTerminal();
      return t && !t.private ? leafTextForAi(t.activeLeafId) : null;
    },
    injectIntoActivePty: (text) => {
      const t = activeTerminal();
      if (!t) return false;
      pasteToLeaf(t.activeLeafId, text);
      return true;
    },
    openPreview: (url) => newPreview(url),
  });
}

function AiStatusButtons() {
  const usable = useAiUsable();
  const panelOpen = useChatStore((s) => s.panelOpen);
  const mini = useChatStore((s) => s.mini.open);
  const agentKeys = useCommandLabel("ai.toggle");
  const miniKeys = useCommandLabel("ai.toggleMini");
  const agentTitle = panelOpen ? "Close AI agent" : "Open AI agent";
  const miniTitle = mini ? "Close AI chat window" : "Open AI chat window";
  return (
    <span className="ai-status">
      <button
        type="button"
        className={`ai-status-btn${panelOpen ? " ai-status-on" : ""}`}
        title={agentKeys ? `${agentTitle} (${agentKeys})` : agentTitle}
        onClick={orSettings(togglePanel)}
      >
        <Glyph name="sparkle" size={12} />
        <span>AI</span>
      </button>
      {usable ? (
        <button type="button" className={`ai-status-btn${mini ? " ai-status-on" : ""}`} title={miniKeys ? `${miniTitle} (${miniKeys})` : miniTitle} onClick={toggleMini}>
          <Glyph name="window" size={12} />
        </button>
      ) : null}
    </span>
  );
}

// The assistant's surfaces: the panel in its place, the floating parts over the frame.
function AiRoot() {
  const frame = typeof document !== "undefined" ? document.querySelector(".vorn-frame") : null;
  useEffect(() => {
    const offKeys = followKeyChanges(() => prefs().customEndpoints);
    const offSnippets = followSnippetChanges();
    const offEndpoints = followEndpointRemoval();
    return () => {
      offKeys();
      offSnippets();
      offEndpoints();
    };
  }, []);
  // The selected model follows the default-model setting.
  const defaultModel = usePrefs((p) => p.defaultModelId);
  const hydrated = usePrefs((p) => p.hydrated);
  useEffect(() => {
    if (hydrated) setSelectedModelId(defaultModel);
  }, [hydrated, defaultModel]);
  // The floating window brings its own input when neither the side panel nor a block terminal's
  // bar offers one.
  const panelOpen = useChatStore((s) => s.panelOpen);
  const blockTab = useWorkbench(blockTabActive);
  const floating = (
    <>
      <AiMiniWindow
        composer={
          !panelOpen && !blockTab ? (
            <AiComposerProvider focusWhenShown>
              <ComposerRow onClose={null}>
                <ComposerAttachments />
              </ComposerRow>
            </AiComposerProvider>
          ) : null
        }
      />
      <SelectionAskAi reader={selectionReader} />
    </>
  );
  return (
    <>
      <AgentRunBridge />
      <AiPanel conversation={<ActiveConversation />} />
      {frame ? createPortal(floating, frame) : floating}
    </>
  );
}

let installed = false;

export function installAssistant(): void {
  if (installed) return;
  installed = true;
  windowFacts();
  installDelegation();
  registerAssistantTools(assistantTools);
  registerTabView("ai-diff", { View: AiDiffTabView as ComponentType<TabViewProps> });
  setTerminalHost({ aiAttach: (sel) => attachSelection(sel.text, "terminal") });
  setAgentAttach({ usable: usableNow, openPanel });
  window.addEventListener("vorn:ai-attach-file", (e) => {
    const path = (e as CustomEvent<unknown>).detail;
    if (typeof path === "string") attachPath(path);
  });
  registerAiPanel(AiRoot);
  registerStatusItem("right", { id: "ai", order: 50, View: AiStatusButtons });
  installAgentCentre();
  registerCommands(
    withShortcuts(assistantShortcuts(isMac), {
      "ai.toggle": { run: orSettings(togglePanel) },
      "ai.toggleMini": { run: orSettings(toggleMini) },
      "ai.askSelection": {
        // A private pane's selection takes the key too, so that it never reaches the shell as a
        // line feed; it attaches nothing.
        enabled: (e) => !(focusInTerminal(e) && !leafSelection(focusedLeafId(e) ?? -1)),
        run: (e) => orSettings(() => askSelection(e))(),
      },
    }),
  );
  void hydrateSessions();
  void hydrateAgents();
  void initPrefs()
    .then(() => reloadKeys(prefs().customEndpoints))
    .catch((e) => console.error("[vorn] AI keys not loaded:", e));
  void loadSnippets();
}
