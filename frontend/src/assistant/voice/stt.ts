// Speech to text: the recorded audio sent to the chosen provider, and the text that comes back.
import { proxyFetch } from "../providers/proxyFetch";
import type { ApiKeys } from "../providers/keys";

export type SttProvider = "openai" | "groq" | "whispercpp";

export const STT_PROVIDERS: Record<SttProvider, { label: string; key: "openai" | "groq" | null }> = {
  openai: { label: "OpenAI Whisper", key: "openai" },
  groq: { label: "Groq Whisper", key: "groq" },
  whispercpp: { label: "Whisper.cpp (local)", key: null },
};

export const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/webm", "audio/ogg;codecs=opus", "audio/mp4"];

export const GROQ_STT_URL = "https://api.groq.com/openai/v1/audio/transcriptions";
const GROQ_LIMIT_MS = 30_000;
const WHISPERCPP_LIMIT_MS = 180_000;

export const LOOPBACK_ONLY = "Whisper.cpp must run on a loopback address (localhost or 127.x.x.x) to keep transcription local.";

// The Whisper.cpp base address, or the reason it is refused. IPv6 hosts come bracketed from URL.
export function whisperBase(raw: string): string {
  const base = raw.trim().replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw new Error(`Invalid Whisper.cpp URL: ${raw}`);
  }
  const host = url.hostname.toLowerCase();
  const loopback = host === "localhost" || host === "::1" || host === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
  if (!loopback) throw new Error(LOOPBACK_ONLY);
  return base;
}

// 16-bit PCM WAV of the first channel, at the decoded rate, with the standard 44-byte header.
export function encodeWav(samples: Float32Array, sampleRate: number): Uint8Array {
  const out = new DataView(new ArrayBuffer(44 + samples.length * 2));
  const text = (at: number, s: string) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  out.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 1, true);
  out.setUint32(24, sampleRate, true);
  out.setUint32(28, sampleRate * 2, true);
  out.setUint16(32, 2, true);
  out.setUint16(34, 16, true);
  text(36, "data");
  out.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    out.setInt16(44 + i * 2, s < 0 ? s * 32768 : s * 32767, true);
  }
  return new Uint8Array(out.buffer);
}

async function decodeToWav(audio: Blob): Promise<Uint8Array> {
  const ctx = new AudioContext();
  try {
    const decoded = await ctx.decodeAudioData(await audio.arrayBuffer());
    return encodeWav(decoded.getChannelData(0), decoded.sampleRate);
  } finally {
    void ctx.close();
  }
}

async function answerText(res: Response): Promise<string> {
  const body = await res.text();
  if (!res.ok) throw new Error(`STT request failed (${res.status}): ${body || res.statusText}`);
  return body.trim();
}

export interface SttSettings {
  sttProvider: SttProvider;
  groqSttModel: string;
  whispercppBaseURL: string;
}

export interface SttDeps {
  fetch?: typeof fetch;
  // Whisper.cpp is reached through the back end's proxy: the page may not reach every loopback address.
  localFetch?: typeof fetch;
  wav?: (audio: Blob) => Promise<Uint8Array>;
}

export async function transcribe(audio: Blob, s: SttSettings, keys: Partial<ApiKeys>, deps: SttDeps = {}): Promise<string> {
  const form = new FormData();
  switch (s.sttProvider) {
    case "openai": {
      const key = keys.openai;
      if (!key) throw new Error("OpenAI API key is not configured");
      const [{ experimental_transcribe }, { createOpenAI }] = await Promise.all([import("ai"), import("@ai-sdk/openai")]);
      const r = await experimental_transcribe({
        model: createOpenAI({ apiKey: key, ...(deps.fetch ? { fetch: deps.fetch } : {}) }).transcription("whisper-1"),
        audio: new Uint8Array(await audio.arrayBuffer()),
      });
      return r.text.trim();
    }
    case "groq": {
      const key = keys.groq;
      if (!key) throw new Error("Groq API key is not configured");
      form.append("file", audio, audio.type === "audio/wav" ? "audio.wav" : "audio.webm");
      form.append("model", s.groqSttModel.trim() || "whisper-large-v3-turbo");
      form.append("response_format", "text");
      const res = await (deps.fetch ?? fetch)(GROQ_STT_URL, {
        method: "POST",
        headers: { authorization: `Bearer ${key}` },
        body: form,
        signal: AbortSignal.timeout(GROQ_LIMIT_MS),
      });
      return answerText(res);
    }
    case "whispercpp": {
      const base = whisperBase(s.whispercppBaseURL || "http://127.0.0.1:8080");
      const wav = await (deps.wav ?? decodeToWav)(audio);
      form.append("file", new Blob([wav as BlobPart], { type: "audio/wav" }), "audio.wav");
      form.append("response_format", "text");
      const res = await (deps.localFetch ?? proxyFetch)(`${base}/inference`, { method: "POST", body: form, signal: AbortSignal.timeout(WHISPERCPP_LIMIT_MS) });
      return answerText(res);
    }
  }
}

export function voiceBlocked(provider: SttProvider, keys: Partial<ApiKeys>): string | null {
  const row = STT_PROVIDERS[provider] ?? STT_PROVIDERS.openai;
  return row.key && !keys[row.key] ? `Voice needs a ${row.label} key` : null;
}
