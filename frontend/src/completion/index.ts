// Inline AI completion in editor tabs: ghost text from the configured model, taken with Tab.
import { setAiCompleteTrigger, setEditorAddon, setInlineAccept } from "../editor";
import { isSecretFile } from "../lib/secret-files";
import { acceptGhost, completerOf, inlineCompletion } from "./inline";
import { inlineSettings, requestCompletion } from "./model";

export function installCompletion(): () => void {
  setEditorAddon((c) =>
    inlineCompletion({
      settings: inlineSettings,
      path: c.path,
      language: c.languageKey,
      // Secret-bearing files: their text goes to a provider only when the person asks.
      private: () => isSecretFile(c.path()),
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
