// Voice input for the composer: record from the microphone, transcribe, append the text.
import { useCallback, useEffect, useRef, useState } from "react";

import { usePrefs } from "../../prefs/state";
import { toast } from "../../ui/toasts";
import { useAiKeys } from "../providers/keys";
import { isMicError, startRecording, type Recording } from "./recorder";
import { transcribe, voiceBlocked, type SttProvider } from "./stt";

export type VoiceState = "idle" | "recording" | "transcribing";

export interface VoiceApi {
  state: VoiceState;
  // Why the button is disabled, or null.
  blocked: string | null;
  toggle(): void;
}

export function useVoice(onText: (text: string) => void): VoiceApi {
  const [state, setState] = useState<VoiceState>("idle");
  const provider = usePrefs((p) => p.sttProvider) as SttProvider;
  const keys = useAiKeys((s) => s.apiKeys);
  const rec = useRef<Promise<Recording> | null>(null);
  const alive = useRef(true);
  const settle = (s: VoiceState) => alive.current && setState(s);

  // The microphone is let go when the composer goes away.
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      rec.current?.then((r) => r.release(), () => {});
      rec.current = null;
    };
  }, []);

  const fail = (e: unknown) => {
    rec.current = null;
    settle("idle");
    toast(isMicError(e) ? "Microphone access failed" : e instanceof Error && e.message ? e.message : "Transcription failed", "error", "voice");
  };

  const finish = async (r: Recording) => {
    const audio = await r.stop();
    if (audio.size === 0) return settle("idle");
    settle("transcribing");
    const p = usePrefs.getState();
    const text = await transcribe(audio, { sttProvider: p.sttProvider as SttProvider, groqSttModel: p.groqSttModel, whispercppBaseURL: p.whispercppBaseURL }, useAiKeys.getState().apiKeys);
    if (text) onText(text);
    settle("idle");
  };

  const toggle = useCallback(() => {
    if (state === "recording") {
      const r = rec.current;
      rec.current = null;
      r?.then(finish).catch(fail);
      return;
    }
    if (state !== "idle") return;
    setState("recording");
    const started = startRecording();
    rec.current = started;
    started.catch(fail);
  }, [state, onText]);

  return { state, blocked: voiceBlocked(provider, keys), toggle };
}
