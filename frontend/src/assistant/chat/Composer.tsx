// The composer: what the person types, the files, snippets and commands they attach, and the send.
// One provider holds its state; the side panel's input bar shows it.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";

import { clock } from "../../lib/clock";
import { toast } from "../../ui/toasts";
import { useVoice, type VoiceApi } from "../voice/useVoice";
import { assembleMessage, isEmptyDraft, type Attachment, type SlashCommand } from "./compose";
import { attachmentForFile, attachmentForPath } from "./files";
import { activeChat, sendToSession } from "./live";
import type { Snippet } from "./snippets";
import { useSnippets } from "./snippets";
import { consumePaths, consumePrefill, consumeSelections, openMini, patchAgentMeta, useChatStore } from "./store";

export interface ComposerApi {
  value: string;
  setValue(v: string): void;
  files: Attachment[];
  addFiles(files: File[]): Promise<void>;
  attachFileByPath(path: string, limit?: number): Promise<void>;
  removeFile(id: string): void;
  pickedSnippets: Snippet[];
  addSnippet(s: Snippet): void;
  removeSnippet(handle: string): void;
  pickedCommands: SlashCommand[];
  addCommand(c: SlashCommand): void;
  removeCommand(name: string): void;
  isBusy: boolean;
  canSend: boolean;
  submit(): void;
  stop(): void;
  voice: VoiceApi;
  inputRef: RefObject<HTMLTextAreaElement | null>;
  // Whether the composer is on screen: a hidden text box cannot be measured.
  active: boolean;
}

const ComposerContext = createContext<ComposerApi | null>(null);

export function useComposer(): ComposerApi {
  const c = useContext(ComposerContext);
  if (!c) throw new Error("useComposer must be used inside <AiComposerProvider>");
  return c;
}

const focusSoon = (ref: RefObject<HTMLTextAreaElement | null>) => requestAnimationFrame(() => ref.current?.focus());

// Several composers can be mounted (the panel, a block terminal's input bar); only an active one
// takes the page's requests: focus and prefill, queued selections, files to attach.
// With `focusWhenShown` the text box takes the keys each time the composer comes on screen (the
// side panel opened from its button).
export function AiComposerProvider({ children, active = true, focusWhenShown = false }: { children: ReactNode; active?: boolean; focusWhenShown?: boolean }) {
  const [value, setValue] = useState("");
  const [files, setFiles] = useState<Attachment[]>([]);
  const [pickedSnippets, setPickedSnippets] = useState<Snippet[]>([]);
  const [pickedCommands, setPickedCommands] = useState<SlashCommand[]>([]);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const status = useChatStore((s) => s.agentMeta.status);
  const focusSignal = useChatStore((s) => s.focusSignal);
  const pendingSelections = useChatStore((s) => s.pendingSelections);
  const pendingPaths = useChatStore((s) => s.pendingPaths);
  const isBusy = status === "thinking" || status === "streaming";

  const addAttachment = useCallback((a: Attachment) => setFiles((list) => (list.some((x) => x.id === a.id) ? list : [...list, a])), []);

  const attachFileByPath = useCallback(
    async (path: string, limit?: number) => {
      try {
        const a = await attachmentForPath(path, limit);
        if (a) addAttachment(a);
        focusSoon(inputRef);
      } catch (e) {
        console.error("attachFileByPath failed:", e);
      }
    },
    [addAttachment],
  );

  const addFiles = useCallback(
    async (list: File[]) => {
      for (const f of list) {
        const a = await attachmentForFile(f).catch(() => null);
        if (a) addAttachment(a);
      }
    },
    [addAttachment],
  );

  // Queued selections become attachments.
  useEffect(() => {
    if (!active || pendingSelections.length === 0) return;
    for (const s of consumeSelections())
      addAttachment({ id: s.id, name: s.source === "editor" ? "Editor selection" : "Terminal selection", kind: "selection", mediaType: "text/plain", text: s.text, size: s.text.length, source: s.source });
  }, [active, pendingSelections, addAttachment]);

  // A focus request, with its prefill in front of the text.
  const activeRef = useRef(active);
  activeRef.current = active;
  useEffect(() => {
    if (focusSignal === 0 || !activeRef.current) return;
    const prefill = consumePrefill();
    if (prefill) setValue((v) => prefill + v);
    focusSoon(inputRef);
  }, [focusSignal]);

  const wasActive = useRef(false);
  useEffect(() => {
    if (active && !wasActive.current && focusWhenShown) focusSoon(inputRef);
    wasActive.current = active;
  }, [active, focusWhenShown]);

  // Focus again once a busy turn ends.
  const wasBusy = useRef(isBusy);
  useEffect(() => {
    if (wasBusy.current && !isBusy && activeRef.current) focusSoon(inputRef);
    wasBusy.current = isBusy;
  }, [isBusy]);

  // Files queued to attach by path ("vorn:ai-attach-file" queues them, whichever composer is shown).
  useEffect(() => {
    if (!active || pendingPaths.length === 0) return;
    for (const p of consumePaths()) void attachFileByPath(p);
  }, [active, pendingPaths, attachFileByPath]);

  const draft = { text: value, attachments: files, pickedSnippets, pickedCommands };
  const canSend = !isBusy && !isEmptyDraft(draft);

  const submit = () => {
    if (isBusy || isEmptyDraft(draft)) return;
    const st = useChatStore.getState();
    const a = assembleMessage(draft, useSnippets.getState().snippets, {
      planMode: st.planMode,
      setPlanMode: (planMode) => useChatStore.setState({ planMode }),
    });
    if (a.kind === "handled") {
      // The command ran; its chip goes with it, or the next Enter would run it again.
      setValue("");
      setPickedCommands([]);
      if (a.toast) toast(a.toast);
      return;
    }
    const id = st.activeSessionId;
    if (!id) return;
    patchAgentMeta({ hitStepCap: false, compactionNotice: null });
    if (!st.mini.open && !st.panelChat) openMini();
    sendToSession(id, { role: "user", parts: a.parts });
    setValue("");
    setFiles([]);
    setPickedSnippets([]);
    setPickedCommands([]);
    focusSoon(inputRef);
  };

  const appendTranscript = useCallback((text: string) => setValue((v) => (v ? `${v} ${text}` : text)), []);
  const voice = useVoice(appendTranscript);

  const api: ComposerApi = {
    value,
    setValue,
    files,
    addFiles,
    attachFileByPath,
    removeFile: (id) => setFiles((l) => l.filter((f) => f.id !== id)),
    pickedSnippets,
    addSnippet: (s) => setPickedSnippets((l) => (l.some((x) => x.handle === s.handle) ? l : [...l, s])),
    removeSnippet: (h) => setPickedSnippets((l) => l.filter((x) => x.handle !== h)),
    pickedCommands,
    addCommand: (c) => setPickedCommands((l) => (l.some((x) => x.name === c.name) ? l : [...l, c])),
    removeCommand: (n) => setPickedCommands((l) => l.filter((x) => x.name !== n)),
    isBusy,
    canSend,
    submit,
    stop: () => void activeChat()?.stop(),
    voice,
    inputRef,
    active,
  };
  return <ComposerContext.Provider value={api}>{children}</ComposerContext.Provider>;
}

// A value that follows its input after a quiet spell, through the page's clock.
export function useDebounced<T>(v: T, ms: number): T {
  const [out, setOut] = useState(v);
  useEffect(() => {
    return clock.after(ms, () => setOut(v));
  }, [v, ms]);
  return out;
}
