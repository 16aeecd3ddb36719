// The AI panel under the tab area: the composer's input bar once some provider is usable, else the
// prompt to connect one.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { openSettingsWindow } from "../../frame/calls";
import { currentWindow } from "../../frame/shell";
import { usePrefs } from "../../prefs/state";
import type { Prefs } from "../../prefs/store";
import { Glyph } from "../../ui/glyphs";
import { toast } from "../../ui/toasts";
import { useCommandLabel } from "../../workbench/commands";
import { useWorkbench, type WorkbenchState } from "../../workbench/store";
import { activeTab, isTerminal } from "../../workbench/tabs";
import { ModelPicker } from "../providers/ModelPicker";
import { useAiKeys, type KeysState } from "../providers/keys";
import { KEYED_PROVIDERS } from "../providers/table";
import { AiComposerProvider, useComposer } from "./Composer";
import { ComposerInput } from "./ComposerInput";
import { PICK_ACCEPT, PICK_LIMIT } from "./files";
import { closePanel, toggleMini, useChatStore } from "./store";

const filled = (v: string | null | undefined) => !!v && v.trim() !== "";

// Some provider has a key, or some local, legacy or custom endpoint has an address and a model.
export function aiUsable(p: Pick<Prefs, "lmstudioBaseURL" | "lmstudioModelId" | "mlxBaseURL" | "mlxModelId" | "ollamaBaseURL" | "ollamaModelId" | "openaiCompatibleBaseURL" | "openaiCompatibleModelId" | "customEndpoints">, k: Pick<KeysState, "apiKeys">): boolean {
  if (KEYED_PROVIDERS.some((id) => filled(k.apiKeys[id]))) return true;
  const pairs: [string, string][] = [
    [p.lmstudioBaseURL, p.lmstudioModelId],
    [p.mlxBaseURL, p.mlxModelId],
    [p.ollamaBaseURL, p.ollamaModelId],
    [p.openaiCompatibleBaseURL, p.openaiCompatibleModelId],
    ...p.customEndpoints.map((e): [string, string] => [e.baseURL, e.modelId]),
  ];
  return pairs.some(([u, m]) => filled(u) && filled(m));
}

export const useAiUsable = () => {
  const p = usePrefs();
  const k = useAiKeys();
  return aiUsable(p, k);
};

export const openModelsSettings = () => void openSettingsWindow("models").catch((e) => toast(String(e), "error", "settings-window"));

// A block terminal's input bar holds the composer there, so the panel steps aside.
export const blockTabActive = (s: WorkbenchState) => {
  const t = activeTab(s.tabs);
  return isTerminal(t) && t.blocks;
};

// `conversation`: the chat, shown above the input bar once the floating window expanded here.
export function AiPanel({ conversation }: { conversation: ReactNode }) {
  const open = useChatStore((s) => s.panelOpen);
  const chat = useChatStore((s) => s.panelChat);
  const keysLoaded = useAiKeys((s) => s.loaded);
  const usable = useAiUsable();
  const blockTab = useWorkbench(blockTabActive);
  const shown = open && !blockTab;
  if (!keysLoaded) return null;
  return (
    <div className={`ai-panel${chat && usable ? " ai-panel-chat" : ""}`} hidden={!shown} aria-hidden={!shown}>
      {usable ? (
        <AiComposerProvider active={shown} focusWhenShown>
          {chat ? (
            <div className="ai-panel-conversation">
              {conversation}
            </div>
          ) : null}
          <InputBar />
        </AiComposerProvider>
      ) : (
        <AiInputBarConnect />
      )}
    </div>
  );
}

export function AiInputBarConnect() {
  return (
    <div className="ai-connect">
      <span>Connect any AI provider (or use local models) - your key stays in your OS keychain.</span>
      <button type="button" className="ai-btn ai-btn-primary" onClick={openModelsSettings}>
        Connect provider
      </button>
      <button type="button" className="ai-iconbtn" title="Close AI panel" onClick={closePanel}>
        <Glyph name="close" size={15} />
      </button>
    </div>
  );
}

export function ComposerAttachments() {
  const c = useComposer();
  if (c.files.length === 0 && c.pickedSnippets.length === 0 && c.pickedCommands.length === 0) return null;
  return (
    <div className="ai-attachments">
      {c.pickedCommands.map((x) => (
        <span key={`c:${x.name}`} className="ai-chip ai-chip-command">
          /{x.name}
          <button type="button" title="Remove" onClick={() => c.removeCommand(x.name)}>
            ×
          </button>
        </span>
      ))}
      {c.pickedSnippets.map((x) => (
        <span key={`s:${x.handle}`} className="ai-chip ai-chip-snippet">
          #{x.handle}
          <button type="button" title="Remove" onClick={() => c.removeSnippet(x.handle)}>
            ×
          </button>
        </span>
      ))}
      {c.files.map((f) => (
        <span key={f.id} className={`ai-chip ai-chip-${f.kind}`} title={f.name}>
          {f.name}
          <button type="button" title="Remove" onClick={() => c.removeFile(f.id)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

function VoiceButton() {
  const { voice } = useComposer();
  const title = voice.blocked ?? (voice.state === "recording" ? "Stop & transcribe" : voice.state === "transcribing" ? "Transcribing…" : "Voice input");
  return (
    <button
      type="button"
      className={`ai-iconbtn ai-voice ai-voice-${voice.state}`}
      title={title}
      aria-label={title}
      disabled={voice.blocked !== null || voice.state === "transcribing"}
      onClick={voice.toggle}
    >
      <Glyph name="mic" size={15} />
    </button>
  );
}

// "Listening…" or "Transcribing…", fading out once the voice input is idle again.
function VoiceStatus() {
  const { voice } = useComposer();
  const [last, setLast] = useState("");
  useEffect(() => {
    if (voice.state === "recording") setLast("Listening…");
    if (voice.state === "transcribing") setLast("Transcribing…");
  }, [voice.state]);
  return (
    <div className={`ai-voice-status${voice.state === "idle" ? " ai-voice-status-out" : ""}`} aria-live="polite">
      {last}
    </div>
  );
}

function InputBar() {
  return (
    <ComposerRow>
      <ComposerAttachments />
    </ComposerRow>
  );
}

// The composer's row: attach, text, voice, model, the panel's and mini window's buttons, send.
// Without `onClose` it has no close button (a block terminal's bar cannot be closed).
export function ComposerRow({ children, onClose = closePanel }: { children?: ReactNode; onClose?: (() => void) | null }) {
  const c = useComposer();
  const mini = useChatStore((s) => s.mini.open);
  const miniKeys = useCommandLabel("ai.toggleMini");
  const fileInput = useRef<HTMLInputElement>(null);
  const bar = useRef<HTMLDivElement>(null);

  // Files dropped from the system onto the composer arrive as paths.
  useEffect(() => {
    const off = currentWindow.onDragDropEvent((e) => {
      if (e.type !== "drop" || !bar.current) return;
      const r = bar.current.getBoundingClientRect();
      const { x, y } = e.position;
      if (x < r.left || x > r.right || y < r.top || y > r.bottom) return;
      for (const p of e.paths) void c.attachFileByPath(p, PICK_LIMIT);
    });
    return () => void off.then((u) => u(), () => {});
  }, [c.attachFileByPath]);

  const miniTitle = mini ? "Close AI chat window" : "Open AI chat window";
  return (
    <div className="ai-bar" ref={bar}>
      {children}
      <div className="ai-bar-row">
        <button type="button" className="ai-iconbtn" title="Attach files" onClick={() => fileInput.current?.click()}>
          <Glyph name="plus" size={15} />
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          accept={PICK_ACCEPT}
          onChange={(e) => {
            void c.addFiles([...(e.target.files ?? [])]);
            e.target.value = "";
          }}
        />
        <ComposerInput />
        <VoiceButton />
        <ModelPicker />
        {onClose ? (
          <button type="button" className="ai-iconbtn" title="Close AI panel" onClick={onClose}>
            <Glyph name="close" size={15} />
          </button>
        ) : null}
        <button type="button" className="ai-iconbtn" title={miniKeys ? `${miniTitle} (${miniKeys})` : miniTitle} onClick={toggleMini}>
          <Glyph name="window" size={15} />
        </button>
        {c.isBusy ? (
          <button type="button" className="ai-btn ai-send ai-stop" title="Stop" onClick={c.stop}>
            Stop
          </button>
        ) : (
          <button type="button" className="ai-btn ai-btn-primary ai-send" title="Send (Enter)" disabled={!c.canSend} onClick={c.submit}>
            Send
          </button>
        )}
      </div>
      <VoiceStatus />
    </div>
  );
}
