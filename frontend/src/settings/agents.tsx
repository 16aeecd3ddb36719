// The Agents page: the custom instructions the assistant follows, the agent personas, and the
// snippets sent with "#handle".
import { useEffect, useState, type ReactNode } from "react";

import {
  AGENT_ICONS,
  PersonaIcon,
  agentsStore,
  allAgents,
  hydrateAgents,
  loadSnippets,
  newAgent,
  newSnippet,
  removeAgent,
  saveSnippets,
  setActiveAgent,
  upsertAgent,
  useSnippets,
  type AgentPersona,
  type Snippet,
} from "../assistant";
import { usePrefs } from "../prefs/state";
import { useEscape } from "../ui/dialog";
import { Glyph } from "../ui/glyphs";
import { PageHeader, Section, writePref } from "./controls";

function CustomInstructions() {
  const stored = usePrefs((p) => p.customInstructions);
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  // Shown for a text to save, and for an emptied box, so that instructions can be removed too.
  const canSave = text.trim() !== "" || text !== stored;
  return (
    <Section title="Custom instructions">
      <div className="st-instructions">
        <textarea
          className="st-input st-textarea"
          aria-label="Custom instructions"
          placeholder="How the assistant should work for you: conventions, tools, tone…"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        {canSave ? (
          <div className="st-buttons">
            <button type="button" className="wb-btn wb-btn-primary" disabled={text === stored} onClick={() => void writePref("customInstructions", text).catch(() => {})}>
              Save
            </button>
          </div>
        ) : null}
      </div>
    </Section>
  );
}

// The frame of an editor dialog: its title, its fields, Cancel and a Save enabled when ready.
function EditorDialog({ id, title, ready, onSave, onClose, children }: { id: string; title: string; ready: boolean; onSave(): void; onClose(): void; children: ReactNode }) {
  useEscape(onClose);
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wb-dialog st-dialog" role="dialog" aria-modal="true" aria-labelledby={id}>
        <h2 id={id}>{title}</h2>
        {children}
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="wb-btn wb-btn-primary" disabled={!ready} onClick={onSave}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- personas

// One labelled text box of the agent and snippet editors; the label is also its accessible name.
function Field({ label, value, onChange, multiline, mono, autoFocus }: { label: string; value: string; onChange(v: string): void; multiline?: boolean; mono?: boolean; autoFocus?: boolean }) {
  const className = `st-input${multiline ? " st-textarea" : ""}${mono ? " st-mono" : ""}`;
  return (
    <label className="st-field">
      <span>{label}</span>
      {multiline ? (
        <textarea className={className} aria-label={label} value={value} autoFocus={autoFocus} onChange={(e) => onChange(e.target.value)} />
      ) : (
        <input className={className} aria-label={label} value={value} autoFocus={autoFocus} onChange={(e) => onChange(e.target.value)} />
      )}
    </label>
  );
}

// Name and description, the two fields both editors share.
function NameFields({ name, description, autoFocus, set }: { name: string; description: string; autoFocus?: boolean; set(patch: { name?: string; description?: string }): void }) {
  return (
    <>
      <Field label="Name" value={name} autoFocus={autoFocus} onChange={(v) => set({ name: v })} />
      <Field label="Description" value={description} onChange={(v) => set({ description: v })} />
    </>
  );
}

const persisted = (p: Promise<void>) => void p.catch((e) => console.error("[vorn] agents not saved:", e));

function AgentEditor({ agent, fresh, onClose }: { agent: AgentPersona; fresh: boolean; onClose(): void }) {
  const [draft, setDraft] = useState<AgentPersona>(agent);
  const set = (patch: Partial<AgentPersona>) => setDraft((d) => ({ ...d, ...patch }));
  const ready = draft.name.trim() !== "" && draft.instructions.trim() !== "";
  const saveDraft = () => {
    if (!ready) return;
    persisted(upsertAgent({ ...draft, builtIn: false }));
    onClose();
  };
  return (
    <EditorDialog id="st-agent-title" title={fresh ? "New agent" : "Edit agent"} ready={ready} onSave={saveDraft} onClose={onClose}>
      <div className="st-field">
        <span>Icon</span>
        <div className="st-agent-icons" role="radiogroup" aria-label="Icon">
          {AGENT_ICONS.map((icon) => (
            <button
              key={icon}
              type="button"
              role="radio"
              aria-checked={draft.icon === icon}
              title={icon}
              className={`wb-iconbtn${draft.icon === icon ? " st-agent-icon-on" : ""}`}
              onClick={() => set({ icon })}
            >
              <PersonaIcon icon={icon} />
            </button>
          ))}
        </div>
      </div>
      <NameFields name={draft.name} description={draft.description} autoFocus set={set} />
      <Field label="Instructions" multiline value={draft.instructions} onChange={(v) => set({ instructions: v })} />
    </EditorDialog>
  );
}

function Personas() {
  const state = agentsStore();
  const agents = allAgents(state);
  const [editing, setEditing] = useState<{ agent: AgentPersona; fresh: boolean } | null>(null);
  useEffect(() => void hydrateAgents(), []);
  return (
    <Section
      title="Agents"
      action={
        <button type="button" className="st-textbtn" onClick={() => setEditing({ agent: newAgent(), fresh: true })}>
          New agent
        </button>
      }
    >
      {agents.map((a) => {
        const active = a.id === state.activeId || (!agents.some((x) => x.id === state.activeId) && a.id === agents[0]!.id);
        return (
          <div key={a.id} className={`st-card st-agent${active ? " st-agent-active" : ""}`} data-agent={a.id}>
            <div className="st-card-head">
              <PersonaIcon icon={a.icon} />
              <span className="st-card-title">{a.name}</span>
              {a.builtIn ? <span className="st-badge">Built-in</span> : null}
              {a.builtIn ? null : (
                <>
                  <button type="button" className="wb-iconbtn" title="Edit agent" aria-label="Edit agent" onClick={() => setEditing({ agent: a, fresh: false })}>
                    <Glyph name="edit" />
                  </button>
                  <button type="button" className="wb-iconbtn" title="Delete agent" aria-label="Delete agent" onClick={() => persisted(removeAgent(a.id))}>
                    <Glyph name="trash" />
                  </button>
                </>
              )}
              <button type="button" className={`wb-btn${active ? " wb-btn-primary" : ""}`} disabled={active} onClick={() => persisted(setActiveAgent(a.id))}>
                {active ? "Active" : "Use agent"}
              </button>
            </div>
            {a.description ? <div className="st-card-desc">{a.description}</div> : null}
          </div>
        );
      })}
      {editing ? <AgentEditor agent={editing.agent} fresh={editing.fresh} onClose={() => setEditing(null)} /> : null}
    </Section>
  );
}

// ---- snippets

// What is wrong with a handle, tested in this order; null when it may be saved.
export function handleProblem(handle: string, id: string, snippets: readonly Snippet[]): string | null {
  if (handle === "") return "Required.";
  if (!/^[a-z0-9-]+$/.test(handle)) return "Lowercase letters, digits, and dashes only.";
  if (snippets.some((s) => s.handle === handle && s.id !== id)) return "Already in use.";
  return null;
}

const persist = (list: Snippet[]) => void saveSnippets(list).catch((e) => console.error("[vorn] snippets not saved:", e));

function SnippetEditor({ snippet, snippets, onClose }: { snippet: Snippet | null; snippets: readonly Snippet[]; onClose(): void }) {
  const [draft, setDraft] = useState<Snippet>(() => snippet ?? newSnippet("", ""));
  const problem = handleProblem(draft.handle, draft.id, snippets);
  const ready = problem === null && draft.name.trim() !== "" && draft.content.trim() !== "";
  const set = (patch: Partial<Snippet>) => setDraft((d) => ({ ...d, ...patch }));
  const saveDraft = () => {
    if (!ready) return;
    persist(snippet ? snippets.map((s) => (s.id === snippet.id ? draft : s)) : [...snippets, draft]);
    onClose();
  };
  return (
    <EditorDialog id="st-snippet-title" title={snippet ? "Edit snippet" : "New snippet"} ready={ready} onSave={saveDraft} onClose={onClose}>
      <label className="st-field">
        <span>Handle</span>
        <div className="st-handle">
          <span>#</span>
          <input className="st-input st-mono" aria-label="Handle" value={draft.handle} spellCheck={false} autoFocus onChange={(e) => set({ handle: e.target.value })} />
        </div>
        {problem ? <em className="st-field-error">{problem}</em> : null}
      </label>
      <NameFields name={draft.name} description={draft.description} set={set} />
      <Field label="Content" multiline mono value={draft.content} onChange={(v) => set({ content: v })} />
    </EditorDialog>
  );
}

function Snippets() {
  const snippets = useSnippets((s) => s.snippets);
  const [editing, setEditing] = useState<Snippet | "new" | null>(null);
  useEffect(() => void loadSnippets(), []);
  return (
    <Section
      title="Snippets"
      action={
        <button type="button" className="st-textbtn" onClick={() => setEditing("new")}>
          New snippet
        </button>
      }
    >
      {snippets.length === 0 ? (
        <p className="st-hint">
          No snippets yet. Create one and insert it with <code>#handle</code> in the AI input.
        </p>
      ) : null}
      {snippets.map((s) => (
        <div key={s.id} className="st-row" data-snippet={s.handle}>
          <div className="st-row-text">
            <div className="st-row-title">
              <code>#{s.handle}</code> {s.name}
            </div>
            {s.description ? <div className="st-row-desc">{s.description}</div> : null}
          </div>
          <div className="st-row-control">
            <button type="button" className="wb-iconbtn" title="Edit snippet" aria-label="Edit snippet" onClick={() => setEditing(s)}>
              <Glyph name="edit" />
            </button>
            <button type="button" className="wb-iconbtn" title="Delete snippet" aria-label="Delete snippet" onClick={() => persist(snippets.filter((x) => x.id !== s.id))}>
              <Glyph name="trash" />
            </button>
          </div>
        </div>
      ))}
      {editing ? <SnippetEditor snippet={editing === "new" ? null : editing} snippets={snippets} onClose={() => setEditing(null)} /> : null}
    </Section>
  );
}

export function AgentsPage() {
  return (
    <div className="st-page">
      <PageHeader title="Agents" description="Personas and snippets the AI uses. Switch agents from the input bar." />
      <CustomInstructions />
      <Personas />
      <Snippets />
    </div>
  );
}
