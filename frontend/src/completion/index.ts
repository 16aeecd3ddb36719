// Inline AI completion in editor tabs: ghost text from the configured model, taken with Tab.
import { findLanguage, setAiCompleteTrigger, setEditorAddon, setInlineAccept } from "../editor";
import { acceptGhost, completerOf, inlineCompletion } from "./inline";
import { inlineSettings, requestCompletion } from "./model";

// Dotenv and credentials files: their text goes to a provider only when the person asks.
const isSecretsFile = (path: string) => findLanguage(path)?.name === "Dotenv";

export function installCompletion(): () => void {
  setEditorAddon((c) =>
    inlineCompletion({
      settings: inlineSettings,
      path: c.path,
      language: c.languageKey,
      private: () => isSecretsFile(c.path()),
      request: requestCompletion,
    }),
  );
  setInlineAccept(acceptGhost);
  setAiCompleteTrigger((s) => {
    const view = s.view;
    if (!view) return;
    view.focus();
    completerOf(view)?.trigger();
  });
  return () => {
    setEditorAddon(null);
    setInlineAccept(null);
    setAiCompleteTrigger(null);
  };
}
