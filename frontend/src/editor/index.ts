// The editor: editor tabs and the one CodeMirror set-up (extensions, palettes, language table) that
// diff views, the markdown editor, the language-server client and inline completion build on.
export { installEditor } from "./install";
export { MergeSurface, UnifiedMergeSurface, createUnifiedMerge, type MergeSurfaceOptions, type UnifiedMergeOptions } from "./merge";
export { Surface, baseExtensions, loadVim, openCompletion, setInlineAccept, type SurfaceOptions } from "./setup";
export { PALETTES, FALLBACK_THEME, paletteExtension, paletteFor, type Palette } from "./palettes";
export {
  LANGUAGES,
  extensionOf,
  findLanguage,
  languageKey,
  languageName,
  loadMode,
  lookupPath,
  menuLanguages,
  selectableLanguages,
  type LanguageEntry,
} from "./languages";
export { EXTERNAL_FORMATTERS, FORMATTER_CHOICES } from "./formatters";
export { editorThemeId, refreshAutoEditorTheme, setAutoEditorTheme, useEditorPalette } from "./theme";
export { beforeUpdate, dispatchFirst } from "./dispatch";
export { EditorSession, setEditorAddon, setLspHooks, type EditorAddonContext, type LspHooks, type DocState } from "./session";
export { setAiCompleteTrigger } from "./EditorTab";
export { reloadEditorsOf, sessionOf } from "./registry";
export { useDiagnostics, reportDiagnostics } from "./diagnostics";
export { markdownExtras } from "./markdownExtras";
export { ViewToggle } from "./ViewToggle";
export { highlightCode } from "./highlight";
export { editorSelectionAt } from "./selection";
