// The editor hooks: each editor tab attaches its document to the session of its file's server, and
// attaches again whenever the server chosen for it, or that server's generation, changes (restart,
// activation, crash delay).
import type { Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

import type { LspHooks } from "../editor";
import { Attachment } from "./attachment";
import { languageFeatures } from "./features";
import { format } from "./formatting";
import { languageIdOf } from "./presets";
import { useLsp, type SessionManager } from "./sessions";

export function editorHooks(mgr: SessionManager): LspHooks {
  const byTab = new Map<number, Attachment>();
  return {
    attached: (tabId) => byTab.has(tabId),
    async format(tabId) {
      const a = byTab.get(tabId);
      return a ? ((await format(a)) === "unsupported" ? "unsupported" : undefined) : "unsupported";
    },
    didSave: (tabId) => byTab.get(tabId)?.didSave(),
    attach(o: { tabId: number; path: string; languageKey: string; view: EditorView; install(ext: Extension): void }) {
      let seq = 0;
      let gone = false;
      let current: Attachment | null = null;
      let generation = -1;
      let presetId: string | null = null;
      const drop = () => {
        if (current && byTab.get(o.tabId) === current) byTab.delete(o.tabId);
        current?.detach();
        current = null;
      };
      const run = async () => {
        const mine = ++seq;
        drop();
        o.install([]);
        const preset = mgr.presetFor(o.languageKey);
        if (presetId && presetId !== preset?.id) mgr.forgetFile(presetId, o.path);
        presetId = preset?.id ?? null;
        if (!preset) return;
        generation = useLsp.getState().generations[preset.id] ?? 0;
        const got = await mgr.acquire(o.path, o.languageKey);
        if (!got) return;
        const stale = () => gone || mine !== seq || got.session.closing;
        if (stale()) return got.release(false);
        try {
          await got.session.client.whenReady();
        } catch {
          return got.release(false);
        }
        if (stale()) return got.release(false);
        const a = new Attachment(got.session, got.uri, o.view, languageIdOf(preset, o.languageKey), got.release);
        current = a;
        byTab.set(o.tabId, a);
        a.open();
        o.install(languageFeatures(a));
      };
      const unsubscribe = useLsp.subscribe((s) => {
        const preset = mgr.presetFor(o.languageKey);
        if ((preset?.id ?? null) !== presetId || (preset && (s.generations[preset.id] ?? 0) !== generation)) void run();
      });
      void run();
      return () => {
        gone = true;
        seq++;
        unsubscribe();
        drop();
        if (presetId) mgr.forgetFile(presetId, o.path);
      };
    },
  };
}
