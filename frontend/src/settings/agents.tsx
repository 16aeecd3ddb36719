// The Agents page: the custom instructions the assistant follows.
import { useEffect, useState } from "react";

import { usePrefs } from "../prefs/state";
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

export function AgentsPage() {
  return (
    <div className="st-page">
      <PageHeader title="Agents" description="Personas and snippets the AI uses. Switch agents from the input bar." />
      <CustomInstructions />
    </div>
  );
}
