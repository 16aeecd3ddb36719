// The settings window's pages, and the registry through which other features add theirs.
import { AboutPage } from "./about";
import { AgentsPage } from "./agents";
import { EditorPage } from "./editor";
import { GeneralPage } from "./general";
import { ModelsPage } from "./models";
import { registerSettingsPage } from "./pages";
import { ShortcutsPage } from "./shortcuts";
import { ThemesPage } from "./themes";
import "./settings.css";

export { registerSettingsPage, type SettingsPage } from "./pages";
export { SettingsApp } from "./SettingsApp";
export { setShortcutList } from "./shortcuts";

export function installSettingsPages(): void {
  registerSettingsPage({ id: "general", label: "General", icon: "settings", order: 10, View: GeneralPage });
  registerSettingsPage({ id: "editor", label: "Editor", icon: "edit", order: 20, View: EditorPage });
  registerSettingsPage({ id: "themes", label: "Themes", icon: "palette", order: 30, View: ThemesPage });
  registerSettingsPage({ id: "shortcuts", label: "Shortcuts", icon: "keyboard", order: 40, View: ShortcutsPage });
  registerSettingsPage({ id: "models", label: "Models", icon: "sparkle", order: 50, View: ModelsPage });
  registerSettingsPage({ id: "agents", label: "Agents", icon: "agents", order: 60, View: AgentsPage });
  registerSettingsPage({ id: "about", label: "About", icon: "info", order: 70, View: AboutPage });
}
