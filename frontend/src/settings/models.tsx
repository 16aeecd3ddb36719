// The Models page: the default models, providers and endpoints, and voice input.
import { useEffect, useRef, useState } from "react";

import { aiProviders, followKeyChanges, modelEntry, needsKey, providerRow, reloadKeys, useAiKeys, type ProviderId } from "../assistant";
import { initPrefs, prefs, usePrefs } from "../prefs/state";
import type { Prefs } from "../prefs/store";
import { ContextMenu, MenuItem, MenuSeparator } from "../ui/menu";
import { effectiveBindings, formatBinding } from "../workbench/shortcuts";
import { CommitText, PageHeader, Row, Section, Select, Switch, save, writePref, type Choice, type ChoiceGroup } from "./controls";
import {
  CLOUD_PROVIDERS,
  LOCAL_PROVIDERS,
  chatModelGroups,
  completionGroups,
  completionValue,
  isLocal,
  parseCompletionValue,
  shownProviders,
  triggerLabel,
} from "./modelChoices";
import { CloudCard, EndpointCard, LocalCard, RoutingCard, newEndpoint, removeEndpoint } from "./providers";
import { shortcutDef } from "./shortcuts";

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

// A menu's value that none of its choices hold is shown as a choice of its own.
function withCurrent(groups: ChoiceGroup[], value: string, label: string): { groups: ChoiceGroup[]; choices?: Choice[] } {
  const known = groups.some((g) => g.choices.some((c) => c.value === value));
  return known ? { groups } : { groups, choices: [{ value, label, disabled: true }] };
}

const entryLabel = (id: string) => {
  try {
    return modelEntry(id, prefs().customEndpoints).label;
  } catch {
    return id;
  }
};

function Defaults() {
  const p = usePrefs();
  const keys = useAiKeys((s) => s.apiKeys);
  const chat = chatModelGroups(keys, p);
  const completion = completionGroups(keys, p);
  const current = completionValue(p.autocompleteProvider, isLocal(p.autocompleteProvider) ? "" : p.autocompleteModelId);
  const chatMenu = withCurrent(chat, p.defaultModelId, entryLabel(p.defaultModelId));
  const completionMenu = withCurrent(completion, current, p.autocompleteModelId ? entryLabel(p.autocompleteModelId) : p.autocompleteProvider);
  const aiComplete = shortcutDef("editor.aiComplete");
  const trigger = triggerLabel(aiComplete ? formatBinding(effectiveBindings(aiComplete, p.shortcuts ?? {})[0]) : []);
  const provider = aiProviders.find((r) => r.id === p.autocompleteProvider);
  const missing = p.autocompleteEnabled && provider && needsKey(provider.id) && !keys[provider.id];
  return (
    <Section title="Defaults">
      <Row title="Chat model" description="The model new chats start with.">
        <Select label="Chat model" value={p.defaultModelId} {...chatMenu} disabled={chat.length === 0} onChange={(v) => save("defaultModelId", v)} />
      </Row>
      <Row title="Autocomplete" description="AI suggestions inline in the editor.">
        <Switch label="Autocomplete" checked={p.autocompleteEnabled} onChange={(v) => save("autocompleteEnabled", v)} />
        <Select
          label="Autocomplete model"
          value={current}
          {...completionMenu}
          onChange={(v) => {
            const { provider: id, modelId } = parseCompletionValue(v);
            void writePref("autocompleteProvider", id)
              .then(() => writePref("autocompleteModelId", modelId))
              .catch(() => {});
          }}
        />
      </Row>
      {p.autocompleteEnabled ? (
        <Row title="Trigger" description="When suggestions are asked for.">
          <Select
            label="Autocomplete trigger"
            value={p.autocompleteTrigger}
            choices={[
              { value: "auto", label: "Automatic (as you type)" },
              { value: "manual", label: `Manual (${trigger})` },
            ]}
            onChange={(v) => save("autocompleteTrigger", v as Prefs["autocompleteTrigger"])}
          />
        </Row>
      ) : null}
      {missing ? <p className="st-hint st-warning">{provider.label} isn't connected — add it below.</p> : null}
    </Section>
  );
}

function AddProvider({ shown, onAdd, onEndpoint }: { shown: ProviderId[]; onAdd(id: ProviderId): void; onEndpoint(): void }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const ref = useRef<HTMLButtonElement>(null);
  const cloud = CLOUD_PROVIDERS.filter((id) => !shown.includes(id));
  const local = [...LOCAL_PROVIDERS, "openrouter" as const].filter((id) => !shown.includes(id));
  return (
    <>
      <button
        ref={ref}
        type="button"
        className="wb-btn"
        onClick={() => {
          const r = ref.current?.getBoundingClientRect();
          setAt(r ? { x: r.left, y: r.bottom + 4 } : { x: 0, y: 0 });
        }}
      >
        Add provider
      </button>
      {at ? (
        <ContextMenu x={at.x} y={at.y} onClose={() => setAt(null)}>
          {cloud.length > 0 ? <div className="wb-menu-heading">Cloud</div> : null}
          {cloud.map((id) => (
            <MenuItem key={id} label={providerRow(id).label} onClick={() => onAdd(id)} />
          ))}
          {local.length > 0 ? <div className="wb-menu-heading">Local &amp; custom</div> : null}
          {local.map((id) => (
            <MenuItem key={id} label={providerRow(id).label} onClick={() => onAdd(id)} />
          ))}
          <MenuSeparator />
          <MenuItem label="OpenAI Compatible" onClick={onEndpoint} />
        </ContextMenu>
      ) : null}
    </>
  );
}

function Providers() {
  const p = usePrefs();
  const keys = useAiKeys((s) => s.apiKeys);
  const [added, setAdded] = useState<ReadonlySet<string>>(new Set());
  const shown = shownProviders(keys, p, added);
  const endpoints = Array.isArray(p.customEndpoints) ? p.customEndpoints : [];
  const drop = (id: string) => setAdded((a) => new Set([...a].filter((x) => x !== id)));
  const card = (id: ProviderId) => {
    if (isLocal(id)) return <LocalCard key={id} id={id} onGone={() => drop(id)} />;
    if (id === "openrouter") return <RoutingCard key={id} onGone={() => drop(id)} />;
    return <CloudCard key={id} id={id} onGone={() => drop(id)} />;
  };
  return (
    <Section
      title="Providers"
      action={
        <AddProvider
          shown={shown}
          onAdd={(id) => setAdded((a) => new Set([...a, id]))}
          onEndpoint={() => void writePref("customEndpoints", [...prefs().customEndpoints, newEndpoint()]).catch(() => {})}
        />
      }
    >
      {shown.length === 0 && endpoints.length === 0 ? (
        <div className="st-empty">
          <div>No providers connected yet.</div>
          <div className="st-muted">Click "Add provider" to connect a cloud or local model source.</div>
        </div>
      ) : null}
      {shown.map(card)}
      {endpoints.map((e) => (
        <EndpointCard key={e.id} endpoint={e} onRemove={() => removeEndpoint(e.id)} />
      ))}
    </Section>
  );
}

export function ModelsPage() {
  const loaded = useAiKeys((s) => s.loaded);
  useEffect(() => {
    let live = true;
    void initPrefs()
      .then(() => (live ? reloadKeys(prefs().customEndpoints) : undefined))
      .catch((e) => console.error("[vorn] keys not loaded:", e));
    const off = followKeyChanges(() => prefs().customEndpoints);
    return () => {
      live = false;
      off();
    };
  }, []);
  return (
    <div className="st-page">
      <PageHeader title="Models" description="Connect the providers you use. Keys live in your OS keychain and are used only by Vorn." />
      {loaded ? (
        <>
          <Defaults />
          <Providers />
        </>
      ) : (
        <p className="st-hint">Loading…</p>
      )}
      <VoiceInput />
    </div>
  );
}
