// The Models page: the default models, providers and endpoints, and voice input.
import { useEffect, useState } from "react";

import { lmPing } from "../frame/calls";
import { usePrefs } from "../prefs/state";
import type { Prefs } from "../prefs/store";
import { CommitText, PageHeader, Row, Section, Select, writePref } from "./controls";

// A stored key as shown: short keys as bullets only, longer ones by their first and last four.
export function maskKey(key: string): string {
  const chars = [...key];
  if (chars.length <= 8) return "•".repeat(chars.length);
  return `${chars.slice(0, 4).join("")}${"•".repeat(8)}${chars.slice(-4).join("")}`;
}

type Probe = "idle" | "testing" | "ok" | "failed";

const PROBE_TEXT: Record<Exclude<Probe, "idle">, string> = {
  testing: "Testing…",
  ok: "Reachable — server responded.",
  failed: "Could not reach the server.",
};

// "Test": asks the back end to reach the server's model list; a newer probe replaces an older one.
export function ProbeButton({ baseUrl }: { baseUrl: string }) {
  const [state, setState] = useState<{ probe: Probe; seq: number }>({ probe: "idle", seq: 0 });
  useEffect(() => setState((s) => ({ probe: "idle", seq: s.seq + 1 })), [baseUrl]);
  const run = () => {
    const seq = state.seq + 1;
    setState({ probe: "testing", seq });
    const settle = (probe: Probe) => setState((s) => (s.seq === seq ? { probe, seq } : s));
    lmPing(baseUrl).then(
      (status) => settle(typeof status === "number" && status > 0 ? "ok" : "failed"),
      () => settle("failed"),
    );
  };
  return (
    <div className="st-probe">
      <button type="button" className="wb-btn" onClick={run}>
        Test
      </button>
      {state.probe !== "idle" ? <span className={`st-probe-${state.probe}`}>{PROBE_TEXT[state.probe]}</span> : null}
    </div>
  );
}

const STT: { value: Prefs["sttProvider"]; label: string; description: string }[] = [
  { value: "openai", label: "OpenAI Whisper", description: "Transcribed by OpenAI with your OpenAI key." },
  { value: "groq", label: "Groq Whisper", description: "Fast transcription by Groq with your Groq key." },
  { value: "whispercpp", label: "Whisper.cpp (local)", description: "A whisper.cpp server on this machine; nothing leaves it." },
];

function VoiceInput() {
  const p = usePrefs();
  const chosen = STT.find((s) => s.value === p.sttProvider) ?? STT[0];
  return (
    <Section title="Voice input">
      <Row title="Provider" description={chosen?.description}>
        <Select label="Voice input provider" value={p.sttProvider} choices={STT} onChange={(v) => void writePref("sttProvider", v as Prefs["sttProvider"]).catch(() => {})} />
      </Row>
      {p.sttProvider === "groq" ? (
        <Row title="Model" description="The Groq transcription model.">
          <CommitText label="Groq speech model" value={p.groqSttModel} onCommit={(v) => writePref("groqSttModel", v)} />
        </Row>
      ) : null}
      {p.sttProvider === "whispercpp" ? (
        <Row title="Base URL" description="Where the whisper.cpp server listens.">
          <CommitText label="Whisper.cpp base URL" value={p.whispercppBaseURL} onCommit={(v) => writePref("whispercppBaseURL", v)} />
        </Row>
      ) : null}
    </Section>
  );
}

export function ModelsPage() {
  return (
    <div className="st-page">
      <PageHeader title="Models" description="Connect the providers you use. Keys live in your OS keychain and are used only by Vorn." />
      <VoiceInput />
    </div>
  );
}
