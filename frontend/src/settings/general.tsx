// The General page: appearance mode, zoom, explorer, terminal, workspace environment, agents and
// start-up.
import { useEffect, useState } from "react";

import { ptyListShells, wslListDistros, type ShellEntry, type WslDistro } from "../frame/calls";
import { autostart } from "../frame/shell";
import { initPrefs, prefs, usePrefs } from "../prefs/state";
import { SCROLLBACK_PRESETS, TERMINAL_FONT_SIZES, type Prefs } from "../prefs/store";
import { setMode } from "../themes";
import { CommitText, PageHeader, Row, Section, Segmented, Select, Switch, save, useSlider, writePref, type Choice } from "./controls";

// What the page asks the back end once, when it opens; a failed list stays empty.
function useOnce<T>(ask: () => Promise<T[]>): T[] {
  const [list, setList] = useState<T[]>([]);
  useEffect(() => {
    let live = true;
    ask().then(
      (v) => live && setList(Array.isArray(v) ? v : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [ask]);
  return list;
}

// "Launch at login": the plugin first, then the preference.
async function toggleAutostart(on: boolean): Promise<void> {
  try {
    await (on ? autostart.enable() : autostart.disable());
    await writePref("autostart", on);
  } catch (e) {
    console.error("autostart toggle failed", e);
  }
}

// The stored preference follows what the system says once the page has both.
async function syncAutostart(): Promise<void> {
  try {
    const [enabled] = await Promise.all([autostart.isEnabled(), initPrefs()]);
    if (typeof enabled === "boolean" && enabled !== prefs().autostart) await writePref("autostart", enabled);
  } catch {
    // the switch shows the stored value
  }
}

export function shellDescription(shells: ShellEntry[], chosen: string, distros: WslDistro[]): string {
  if (shells.find((s) => s.path === chosen)?.integrated === false) return "Command blocks and directory tracking are unavailable for this shell.";
  if (distros.length > 0) return "Shell for the integrated terminal. WSL spaces use the distro login shell. Existing tabs keep their shell.";
  return "Shell for new terminal tabs. Existing tabs keep their shell.";
}

// The environment menu: Windows and every listed distribution; a stored one no longer listed is
// kept as the current choice, marked unavailable.
export function envChoices(distros: WslDistro[], stored: string): Choice[] {
  const choices: Choice[] = [{ value: "local", label: "Windows" }, ...distros.map((d) => ({ value: `wsl:${d.name}`, label: `WSL: ${d.name}` }))];
  if (!choices.some((c) => c.value === stored)) {
    const name = stored.startsWith("wsl:") ? stored.slice(4) : stored;
    choices.push({ value: stored, label: `${name} (unavailable)` });
  }
  return choices;
}

// A menu of numbers that also shows a stored value outside the offered ones.
const numberChoices = (values: readonly number[], current: number, label: (n: number) => string): Choice[] =>
  [...new Set([...values, current])].sort((a, b) => a - b).map((n) => ({ value: String(n), label: label(n) }));

const WEIGHTS: Choice[] = [
  { value: "normal", label: "Normal" },
  { value: "500", label: "Medium (500)" },
  { value: "600", label: "Semi-Bold (600)" },
  { value: "bold", label: "Bold" },
];

const SPACINGS = [-4, -3, -2, -1, 0, 1, 2, 3, 4];

export function GeneralPage() {
  const p = usePrefs();
  const shells = useOnce(ptyListShells);
  const distros = useOnce(wslListDistros);
  useEffect(() => void syncAutostart(), []);
  const zoom = Number.isFinite(p.zoomLevel) ? p.zoomLevel : 1;
  const zoomSlider = useSlider(zoom, (v) => save("zoomLevel", v));
  return (
    <div className="st-page">
      <PageHeader title="General" description="Mode, terminal, and startup." />
      <Section title="Appearance">
        <Row title="Mode" description="Follow the system, or stay light or dark.">
          <Segmented
            label="Mode"
            value={p.theme}
            choices={[
              { value: "system", label: "System" },
              { value: "light", label: "Light" },
              { value: "dark", label: "Dark" },
            ]}
            onChange={(v) => setMode(v as Prefs["theme"])}
          />
        </Row>
        <p className="st-hint">
          For theme, background and customization, see the <b>Themes</b> tab.
        </p>
        <Row title="Zoom" description="UI zoom level">
          <div className="st-slider">
            <input aria-label="UI zoom level" min={0.5} max={2} step={0.05} {...zoomSlider.input} />
            <span className="st-slider-value">{Math.round(zoomSlider.shown * 100)}%</span>
          </div>
        </Row>
      </Section>

      <Section title="Explorer">
        <Row title="Show hidden files" description="Include dot-prefixed files and folders (.env, .gitignore, .config) in the file explorer and search.">
          <Switch label="Show hidden files" checked={p.showHidden} onChange={(v) => save("showHidden", v)} />
        </Row>
        <Row title="Git decorations" description="Tint changed files and dim gitignored entries in the file explorer.">
          <Switch label="Git decorations" checked={p.explorerGitDecorations} onChange={(v) => save("explorerGitDecorations", v)} />
        </Row>
      </Section>

      <Section title="Terminal">
        <Row
          title="Use WebGL renderer"
          description="Draw terminals on the GPU."
          info="Turn this off if glyphs come out garbled or missing (a corrupted glyph atlas). The fallback renderer is slower."
        >
          <Switch label="Use WebGL renderer" checked={p.terminalWebglEnabled} onChange={(v) => save("terminalWebglEnabled", v)} />
        </Row>
        <Row title="Cursor blinking" description="Blink the cursor in terminals.">
          <Switch label="Cursor blinking" checked={p.terminalCursorBlink} onChange={(v) => save("terminalCursorBlink", v)} />
        </Row>
        <Row title="Font family" description="A monospace font installed on this system.">
          <CommitText label="Font family" value={p.terminalFontFamily} placeholder="Auto-detect" onCommit={(v) => writePref("terminalFontFamily", v)} />
        </Row>
        <Row title="Font weight" description="Weight of regular terminal text.">
          <Select label="Font weight" value={p.terminalFontWeight} choices={WEIGHTS} onChange={(v) => save("terminalFontWeight", v as Prefs["terminalFontWeight"])} />
        </Row>
        <Row title="Integrated terminal shell" description={shellDescription(shells, p.terminalShell, distros)}>
          <Select
            label="Integrated terminal shell"
            value={p.terminalShell}
            choices={[
              { value: "", label: "Auto" },
              ...shells.map((s) => ({ value: s.path, label: s.name })),
              ...(p.terminalShell && !shells.some((s) => s.path === p.terminalShell) ? [{ value: p.terminalShell, label: p.terminalShell }] : []),
            ]}
            onChange={(v) => save("terminalShell", v)}
          />
        </Row>
        {distros.length > 0 || p.defaultWorkspaceEnv !== "local" ? (
          <Row title="Workspace environment" description="Where new spaces run their terminals, files and git.">
            <Select label="Workspace environment" value={p.defaultWorkspaceEnv} choices={envChoices(distros, p.defaultWorkspaceEnv)} onChange={(v) => save("defaultWorkspaceEnv", v)} />
          </Row>
        ) : null}
        <Row title="Letter spacing" description="Extra space between characters.">
          <Select
            label="Letter spacing"
            value={String(p.terminalLetterSpacing)}
            choices={numberChoices(SPACINGS, p.terminalLetterSpacing, (n) => `${n > 0 ? "+" : ""}${n} px`)}
            onChange={(v) => save("terminalLetterSpacing", Number(v))}
          />
        </Row>
        <Row title="Font size" description="Size of terminal text.">
          <Select
            label="Font size"
            value={String(p.terminalFontSize)}
            choices={numberChoices(TERMINAL_FONT_SIZES, p.terminalFontSize, (n) => `${n} px`)}
            onChange={(v) => save("terminalFontSize", Number(v))}
          />
        </Row>
        <Row title="Scrollback" description="Lines of history kept per terminal. Higher uses more RAM (~3 KB / line).">
          <Select
            label="Scrollback"
            value={String(p.terminalScrollback)}
            choices={numberChoices(SCROLLBACK_PRESETS, p.terminalScrollback, (n) => `${n} lines`)}
            onChange={(v) => save("terminalScrollback", Number(v))}
          />
        </Row>
      </Section>

      <Section title="Agents">
        <Row title="Coding agent notifications" description="Notify when a coding agent in a terminal finishes or needs attention.">
          <Switch label="Coding agent notifications" checked={p.agentNotifications} onChange={(v) => save("agentNotifications", v)} />
        </Row>
      </Section>

      <Section title="Startup">
        <Row title="Launch at login" description="Start Vorn when you log in.">
          <Switch label="Launch at login" checked={p.autostart} onChange={(v) => void toggleAutostart(v)} />
        </Row>
        <Row title="Restore window position & size" description="Reopen the main window where you left it. Applies on next launch.">
          <Switch label="Restore window position & size" checked={p.restoreWindowState} onChange={(v) => save("restoreWindowState", v)} />
        </Row>
      </Section>
    </div>
  );
}
