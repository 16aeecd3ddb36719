// The command palette: commands, content search, shell history, search modes and themes.
import { registerPalette } from "../workbench/views";
import { Palette } from "./Palette";

export { setThemePreview, setThemeSource, type ThemeEntry } from "./themes";

export const installPalette = () => registerPalette(Palette);
