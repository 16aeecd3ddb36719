// The model picker of the input bar: the selected model's button and its pop-up list.
import { useMemo, useRef, useState } from "react";

import { openSettingsWindow } from "../../frame/calls";
import { usePrefs } from "../../prefs/state";
import { useDismiss } from "../../ui/menu";
import { toast } from "../../ui/toasts";
import { setSelectedModelId, toggleFavorite, useChatStore } from "../chat/store";
import { modelEntry, type ModelEntry } from "./catalog";
import { useAiKeys } from "./keys";
import { EMPTY_TEXTS, lacksKey, pickerButton, pickerEntries, pickerList, providerRail, type PickerFilter } from "./picker";

function safeEntry(id: string, endpoints: Parameters<typeof modelEntry>[1]): ModelEntry {
  try {
    return modelEntry(id, endpoints);
  } catch {
    return modelEntry("gpt-5.4-mini");
  }
}

export function ModelPicker() {
  const [open, setOpen] = useState(false);
  const selected = useChatStore((s) => s.selectedModelId);
  const endpoints = usePrefs((p) => p.customEndpoints);
  const keys = useAiKeys((s) => s.apiKeys);
  const entry = safeEntry(selected, endpoints);
  const b = pickerButton(entry, keys);
  return (
    <div className="ai-picker">
      <button
        type="button"
        className={`ai-picker-btn${b.warn ? " ai-picker-warn" : ""}`}
        title={b.title}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="ai-picker-label">{b.label}</span>
      </button>
      {open ? <PickerPopup onClose={() => setOpen(false)} /> : null}
    </div>
  );
}

function PickerPopup({ onClose }: { onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<PickerFilter>("all");
  const [provider, setProvider] = useState("all");
  const endpoints = usePrefs((p) => p.customEndpoints);
  const favorites = usePrefs((p) => p.favoriteModelIds);
  const recent = usePrefs((p) => p.recentModelIds);
  const keys = useAiKeys((s) => s.apiKeys);
  const selected = useChatStore((s) => s.selectedModelId);
  const entries = useMemo(() => pickerEntries(endpoints), [endpoints]);
  const list = pickerList(entries, { search, filter, provider, favorites, recent });
  const rail = providerRail(keys, endpoints.length > 0);

  useDismiss(ref, onClose, ".ai-picker");

  const pick = (m: ModelEntry) => {
    onClose();
    if (lacksKey(m, keys)) {
      openSettingsWindow("models").catch((e) => toast(String(e), "error"));
      return;
    }
    setSelectedModelId(m.id);
  };

  return (
    <div ref={ref} className="ai-picker-pop" role="dialog" aria-label="Models">
      <input
        className="ai-picker-search"
        autoFocus
        placeholder="Search models, providers, capabilities…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="ai-picker-filters">
        {(["all", "favorites", "recent"] as const).map((f) => (
          <button key={f} type="button" className={`ai-chip${filter === f ? " ai-chip-on" : ""}`} onClick={() => setFilter(f)}>
            {f === "all" ? "All" : f === "favorites" ? `Favorites ${favorites.length}` : `Recent ${recent.length}`}
          </button>
        ))}
      </div>
      <div className="ai-picker-body">
        <div className="ai-picker-rail">
          {rail.map((r) => (
            <button
              key={r.id}
              type="button"
              className={`ai-rail-item${provider === r.id ? " ai-rail-on" : ""}${r.ready ? "" : " ai-rail-dim"}`}
              title={r.ready ? r.label : `${r.label} — not configured`}
              onClick={() => setProvider(r.id)}
            >
              {r.label}
            </button>
          ))}
        </div>
        <div className="ai-picker-list" role="listbox">
          {list.length === 0 ? <div className="ai-picker-empty">{EMPTY_TEXTS[filter]}</div> : null}
          {list.map((m) => (
            <div key={m.id} role="option" aria-selected={m.id === selected} className={`ai-model${m.id === selected ? " ai-model-on" : ""}${lacksKey(m, keys) ? " ai-model-dim" : ""}`}>
              <button type="button" className="ai-model-pick" onClick={() => pick(m)}>
                <span className="ai-model-label">{m.label}</span>
                <span className="ai-model-hint">{m.hint}</span>
                <span className="ai-model-desc">{m.description}</span>
              </button>
              <button
                type="button"
                className={`ai-star${favorites.includes(m.id) ? " ai-star-on" : ""}`}
                title={favorites.includes(m.id) ? "Unstar" : "Star"}
                onClick={() => toggleFavorite(m.id)}
              >
                ★
              </button>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
