// The Models page's provider cards: cloud providers with their key, local servers and the routing
// provider with their model ids, and custom OpenAI-compatible endpoints.
import { useEffect, useState, type ReactNode } from "react";

import {
  announceKeysChanged,
  customModelId,
  deleteCustomEndpointKey,
  deleteProviderKey,
  providerRow,
  saveCustomEndpointKey,
  saveProviderKey,
  useAiKeys,
  type ProviderId,
} from "../assistant";
import { opener } from "../frame/shell";
import { prefs, usePrefs } from "../prefs/state";
import type { CustomEndpoint } from "../prefs/store";
import { CommitText, NumberBox, Row, writePref } from "./controls";
import { failureText, localModelId, type LocalProvider } from "./modelChoices";
import { maskKey, ProbeButton } from "./probe";

const openLink = (url: string) => void opener.openUrl(url).catch((e) => console.error("[vorn] open failed:", e));

const announce = () => void announceKeysChanged().catch((e) => console.error("[vorn] key change not announced:", e));

// The error of a failed removal, shown in the card.
const removalText = (e: unknown) => `Failed to remove: ${e instanceof Error ? e.message : String(e)}`;

function Card({ title, links, onRemove, removeLabel = "Remove provider", children }: { title: ReactNode; links?: ReactNode; onRemove(): void; removeLabel?: string; children: ReactNode }) {
  return (
    <div className="st-card">
      <div className="st-card-head">
        <div className="st-card-title">{title}</div>
        {links}
        <button type="button" className="st-textbtn st-danger" onClick={onRemove}>
          {removeLabel}
        </button>
      </div>
      {children}
    </div>
  );
}

// A key box: a stored key shows masked with "Replace"; otherwise a password field that saves on
// Enter or "Save" (and, for text-field cards, when left). Escape cancels a replacement.
function KeyBox({
  stored,
  save,
  placeholder,
  label,
  commitOnLeave,
}: {
  stored: string | null;
  // Answers an error text to show, or null once saved.
  save(key: string): Promise<string | null>;
  placeholder: string;
  label: string;
  commitOnLeave?: boolean;
}) {
  const [replacing, setReplacing] = useState(false);
  const [text, setText] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    setReplacing(false);
    setText("");
  }, [stored]);
  const submit = async () => {
    const error = await save(text);
    setMessage(error);
    if (error === null) {
      setText("");
      setReplacing(false);
    }
  };
  if (stored && !replacing)
    return (
      <div className="st-keybox">
        <code className="st-masked">{maskKey(stored)}</code>
        <button type="button" className="wb-btn" onClick={() => setReplacing(true)}>
          Replace
        </button>
      </div>
    );
  return (
    <div className="st-keybox-wrap">
      <div className="st-keybox">
        <input
          className="st-input st-mono st-key"
          type="password"
          aria-label={label}
          placeholder={placeholder}
          value={text}
          autoComplete="off"
          spellCheck={false}
          autoFocus={replacing}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => commitOnLeave && text.trim() !== "" && void submit()}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
            if (e.key === "Escape" && stored) {
              e.preventDefault();
              e.stopPropagation();
              setText("");
              setMessage(null);
              setReplacing(false);
            }
          }}
        />
        {commitOnLeave ? null : (
          <button type="button" className="wb-btn wb-btn-primary" onMouseDown={(e) => e.preventDefault()} onClick={() => void submit()}>
            Save
          </button>
        )}
      </div>
      {message ? <div className="st-card-error">{message}</div> : null}
    </div>
  );
}

// A provider key: trimmed, refused when empty or of the wrong form, stored, then announced.
async function saveKeyOf(id: ProviderId, text: string, checkEmpty = true): Promise<string | null> {
  const row = providerRow(id);
  const key = text.trim();
  if (key === "" && checkEmpty) return "Enter your API key.";
  if (row.keyPrefix && !key.startsWith(row.keyPrefix)) return `${row.label} keys start with "${row.keyPrefix}".`;
  try {
    await saveProviderKey(id, key);
  } catch (e) {
    return failureText(e, text);
  }
  announce();
  return null;
}

export function CloudCard({ id, onGone }: { id: ProviderId; onGone(): void }) {
  const row = providerRow(id);
  const key = useAiKeys((s) => s.apiKeys[id]);
  const [error, setError] = useState<string | null>(null);
  const remove = () =>
    deleteProviderKey(id, prefs().customEndpoints).then(
      () => {
        announce();
        onGone();
      },
      (e) => setError(removalText(e)),
    );
  return (
    <Card
      title={row.label}
      links={
        <button type="button" className="st-textbtn" onClick={() => openLink(row.consoleUrl)}>
          Get key
        </button>
      }
      onRemove={() => void remove()}
    >
      <KeyBox label={`${row.label} API key`} stored={key} placeholder={row.keyPrefix ? `${row.keyPrefix}…` : "API key"} save={(t) => saveKeyOf(id, t)} />
      {error ? <div className="st-card-error">{error}</div> : null}
    </Card>
  );
}

const DESCRIPTIONS: Record<LocalProvider | "openrouter", string> = {
  lmstudio: "Models served by LM Studio's local server.",
  mlx: "Models served on Apple silicon by mlx_lm.server.",
  ollama: "Models pulled and served by Ollama.",
  openrouter: "One key for models of many vendors, routed by OpenRouter.",
};

export function LocalCard({ id, onGone }: { id: LocalProvider; onGone(): void }) {
  const row = providerRow(id);
  const p = usePrefs();
  const base = p[`${id}BaseURL`];
  const remove = () => void writePref(`${id}ModelId`, "").then(onGone, () => {});
  return (
    <Card title={row.label} links={<DocsLink url={row.consoleUrl} />} onRemove={remove}>
      <div className="st-card-desc">{DESCRIPTIONS[id]}</div>
      <Row title="Base URL">
        <CommitText label={`${row.label} base URL`} value={base} onCommit={(v) => writePref(`${id}BaseURL`, v)} />
        <ProbeButton baseUrl={base} />
      </Row>
      <Row title="Model ID">
        <CommitText label={`${row.label} model ID`} value={localModelId(p, id)} onCommit={(v) => writePref(`${id}ModelId`, v)} />
      </Row>
    </Card>
  );
}

const DocsLink = ({ url }: { url: string }) => (
  <button type="button" className="st-textbtn" onClick={() => openLink(url)}>
    Docs
  </button>
);

export function RoutingCard({ onGone }: { onGone(): void }) {
  const row = providerRow("openrouter");
  const model = usePrefs((p) => p.openrouterModelId);
  const key = useAiKeys((s) => s.apiKeys.openrouter);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    try {
      await writePref("openrouterModelId", "");
      if (key) {
        await deleteProviderKey("openrouter", prefs().customEndpoints);
        announce();
      }
      onGone();
    } catch (e) {
      setError(removalText(e));
    }
  };
  return (
    <Card title={row.label} links={<DocsLink url={row.consoleUrl} />} onRemove={() => void remove()}>
      <div className="st-card-desc">{DESCRIPTIONS.openrouter}</div>
      <Row title="Model ID">
        <CommitText label="OpenRouter model ID" value={model} placeholder="anthropic/claude-sonnet-5" onCommit={(v) => writePref("openrouterModelId", v)} />
      </Row>
      <Row title="API key">
        <KeyBox label="OpenRouter API key" stored={key} placeholder="Optional — leave empty for unauthenticated endpoints" commitOnLeave save={(t) => saveKeyOf("openrouter", t, false)} />
      </Row>
      {error ? <div className="st-card-error">{error}</div> : null}
    </Card>
  );
}

// ---- custom endpoints

export function newEndpoint(): CustomEndpoint {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const id = [...crypto.getRandomValues(new Uint8Array(8))].map((b) => alphabet[b % alphabet.length]).join("");
  return { id, name: "", baseURL: "", modelId: "", contextLimit: 128000 };
}

// Removing an endpoint: its key first, then its model from the favourite and recent lists, then the
// list without it. The chat's selected model is the main window's, which follows the list itself.
export async function removeEndpoint(id: string): Promise<void> {
  const list = prefs().customEndpoints;
  await deleteCustomEndpointKey(id, list);
  announce();
  const model = customModelId(id);
  const without = (ids: string[]) => ids.filter((m) => m !== model);
  if (prefs().favoriteModelIds.includes(model)) await writePref("favoriteModelIds", without(prefs().favoriteModelIds));
  if (prefs().recentModelIds.includes(model)) await writePref("recentModelIds", without(prefs().recentModelIds));
  await writePref(
    "customEndpoints",
    list.filter((e) => e.id !== id),
  );
}

function updateEndpoint(id: string, patch: Partial<CustomEndpoint>): Promise<unknown> {
  return writePref(
    "customEndpoints",
    prefs().customEndpoints.map((e) => (e.id === id ? { ...e, ...patch } : e)),
  );
}

export function EndpointCard({ endpoint, onRemove }: { endpoint: CustomEndpoint; onRemove(): Promise<void> }) {
  const [open, setOpen] = useState(endpoint.baseURL.trim() === "");
  const key = useAiKeys((s) => s.customEndpointKeys[endpoint.id] ?? null);
  const [error, setError] = useState<string | null>(null);
  const connected = endpoint.baseURL.trim() !== "" && endpoint.modelId.trim() !== "";
  const saveKey = async (text: string) => {
    try {
      await saveCustomEndpointKey(endpoint.id, text);
    } catch (e) {
      return failureText(e, text);
    }
    announce();
    return null;
  };
  return (
    <div className={`st-card st-endpoint${open ? " st-open" : ""}`} data-endpoint={endpoint.id}>
      <div className="st-card-head">
        <button type="button" className="st-fold" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span className="st-card-title">{endpoint.name.trim() || "OpenAI Compatible"}</span>
          {endpoint.modelId ? <span className="st-muted st-mono">{endpoint.modelId}</span> : null}
          {connected ? <span className="st-connected">Connected</span> : null}
        </button>
        <button type="button" className="st-textbtn st-danger" onClick={() => void onRemove().catch((e) => setError(removalText(e)))}>
          Remove endpoint
        </button>
      </div>
      {open ? (
        <>
          <Row title="Name">
            <CommitText mono={false} label="Endpoint name" value={endpoint.name} placeholder="My server" onCommit={(v) => updateEndpoint(endpoint.id, { name: v })} />
          </Row>
          <Row title="Base URL">
            <CommitText label="Endpoint base URL" value={endpoint.baseURL} placeholder="http://127.0.0.1:8000/v1" onCommit={(v) => updateEndpoint(endpoint.id, { baseURL: v })} />
            <ProbeButton baseUrl={endpoint.baseURL} />
          </Row>
          <Row title="Model ID">
            <CommitText label="Endpoint model ID" value={endpoint.modelId} onCommit={(v) => updateEndpoint(endpoint.id, { modelId: v })} />
          </Row>
          <Row title="Context limit" description="Tokens the model takes in at once.">
            <NumberBox
              label="Endpoint context limit"
              value={endpoint.contextLimit}
              min={1000}
              max={100000000}
              step={1000}
              onCommit={async (v) => {
                if (!Number.isInteger(v) || v < 1000) return endpoint.contextLimit;
                await updateEndpoint(endpoint.id, { contextLimit: v });
                return v;
              }}
            />
          </Row>
          <Row title="API key" description="Optional.">
            <KeyBox label="Endpoint API key" stored={key} placeholder="Optional" commitOnLeave save={saveKey} />
          </Row>
        </>
      ) : null}
      {error ? <div className="st-card-error">{error}</div> : null}
    </div>
  );
}

