// Themes, the editor's "auto" palette, and the background image: both windows start the theme state
// before their first render; the main window also creates and takes in custom theme files.
export { BUILTIN_THEMES } from "./builtins";
export {
  COLOR_KEYS,
  DEFAULT_THEME_ID,
  colorProperty,
  parseTheme,
  validateTheme,
  variantFor,
  type Mode,
  type ThemeRecord,
  type ThemeVariant,
} from "./model";
export { deleteThemeFile, listCustomThemes, removeCustomTheme, saveCustomTheme } from "./customStore";
export { deleteBackgroundImage, saveBackgroundImage } from "./background";
export { THEME_EDIT, type ThemeEdit } from "./edit";
export { ThemeProvider, useTheme, BackgroundLayer, type ThemeApi } from "./provider";
export {
  findTheme,
  previewThemeId,
  resolveEditorTheme,
  resolvedMode,
  setMode,
  setThemeId,
  startThemeState,
  useThemeState,
} from "./state";
export { installThemes, listThemes } from "./install";
export { EDITOR_THEMES, editorThemeChoices } from "./editorThemes";
export { importThemeFiles, removeBackground, removeTheme, setBackgroundFile } from "./actions";
