// Recording from the microphone: the page's MediaRecorder where it records one of our types, else
// the samples taken straight off the audio graph and kept as WAV (some web view builds carry no
// MediaRecorder at all).
import { RECORDER_TYPES, encodeWav } from "./stt";

export interface Recording {
  // Ends the recording and releases the microphone; the audio, possibly empty.
  stop(): Promise<Blob>;
  release(): void;
}

class MicError extends Error {}
export const isMicError = (e: unknown) => e instanceof MicError;

export const recorderType = (): string | null =>
  typeof MediaRecorder === "undefined" ? null : (RECORDER_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) ?? null);

function mediaRecording(stream: MediaStream, mimeType: string): Recording {
  const release = () => stream.getTracks().forEach((t) => t.stop());
  const recorder = new MediaRecorder(stream, { mimeType });
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data.size > 0) chunks.push(e.data);
  };
  recorder.start();
  return {
    stop: () =>
      new Promise((ok) => {
        recorder.onstop = () => {
          release();
          ok(new Blob(chunks, { type: recorder.mimeType || mimeType }));
        };
        if (recorder.state === "inactive") recorder.onstop(new Event("stop"));
        else recorder.stop();
      }),
    release: () => {
      if (recorder.state !== "inactive") recorder.stop();
      release();
    },
  };
}

async function sampleRecording(stream: MediaStream): Promise<Recording> {
  const ctx = new AudioContext();
  const source = ctx.createMediaStreamSource(stream);
  const node = ctx.createScriptProcessor(4096, 1, 1);
  const parts: Float32Array[] = [];
  node.onaudioprocess = (e) => parts.push(new Float32Array(e.inputBuffer.getChannelData(0)));
  source.connect(node);
  node.connect(ctx.destination);
  await ctx.resume();
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    node.disconnect();
    source.disconnect();
    stream.getTracks().forEach((t) => t.stop());
    void ctx.close();
  };
  return {
    stop: async () => {
      const rate = ctx.sampleRate;
      release();
      const n = parts.reduce((k, p) => k + p.length, 0);
      if (n === 0) return new Blob([], { type: "audio/wav" });
      const all = new Float32Array(n);
      let at = 0;
      for (const p of parts) {
        all.set(p, at);
        at += p.length;
      }
      return new Blob([encodeWav(all, rate) as BlobPart], { type: "audio/wav" });
    },
    release,
  };
}

export async function startRecording(): Promise<Recording> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    throw new MicError("Microphone access failed");
  }
  try {
    const type = recorderType();
    return type ? mediaRecording(stream, type) : await sampleRecording(stream);
  } catch (e) {
    stream.getTracks().forEach((t) => t.stop());
    throw e;
  }
}
