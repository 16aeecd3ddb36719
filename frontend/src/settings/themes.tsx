// The Themes page: theme cards, custom-theme import and editing, the editor theme and the background.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { emit } from "../frame/bridge";
import { readFile } from "../frame/calls";
import { currentWindow, readMediaFile } from "../frame/shell";
import { usePrefs } from "../prefs/state";
import {
  BUILTIN_THEMES,
  THEME_EDIT,
  ThemeProvider,
  editorThemeChoices,
  importThemeFiles,
  removeBackground,
  removeTheme,
  setBackgroundFile,
  useTheme,
  variantFor,
  type Mode,
  type ThemeRecord,
} from "../themes";
import { PageHeader, Row, Section, Select, save, useSlider } from "./controls";

function cssValue(prop: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(prop).trim();
}

function Swatch({ theme, mode }: { theme: ThemeRecord; mode: Mode }) {
  const c = variantFor(theme, mode)?.colors ?? {};
  const bg = c.background ?? cssValue("--background");
  const primary = c.primary ?? c.accent ?? cssValue("--primary");
  const fg = c.foreground ?? cssValue("--foreground");
  const muted = c.muted ?? cssValue("--muted");
  return (
    <div className="th-swatch" style={{ background: bg }}>
      <span style={{ background: primary }} />
      <span style={{ background: fg, opacity: 0.7 }} />
      <span style={{ background: muted }} />
    </div>
  );
}

function ThemeCard({ theme, custom }: { theme: ThemeRecord; custom: boolean }) {
  const t = useTheme();
  const active = t.themeId === theme.id;
  const edit = async () => {
    await emit(THEME_EDIT, { action: "edit", id: theme.id });
    await currentWindow.hide().catch(() => {});
  };
  return (
    <div className={`th-card${active ? " st-on" : ""}`} data-theme-id={theme.id}>
      <button type="button" className="th-card-pick" aria-pressed={active} onClick={() => t.setThemeId(theme.id)}>
        <Swatch theme={theme} mode={t.resolvedMode} />
        <span className="th-card-name">{theme.name}</span>
        {theme.description ? <span className="th-card-desc">{theme.description}</span> : null}
      </button>
      {custom ? (
        <div className="th-card-actions">
          <button type="button" className="st-textbtn" aria-label={`Edit ${theme.name}`} onClick={() => void edit()}>
            Edit
          </button>
          <button
            type="button"
            className="st-textbtn st-danger"
            aria-label={`Remove ${theme.name}`}
            onClick={() => void removeTheme(theme.id).catch((e) => console.error("[vorn] theme not removed:", e))}
          >
            ×
          </button>
        </div>
      ) : null}
    </div>
  );
}

// A dropped path as a file to read: theme files as text, images through a media grant. A file that
// cannot be read that way comes empty, and the section says what is wrong with it.
async function droppedFile(path: string): Promise<File> {
  const name = path.slice(path.lastIndexOf("/") + 1);
  try {
    if (/\.(vorn-theme|json)$/i.test(name)) {
      const r = await readFile(path);
      if (r.kind === "text") return new File([r.content], name, { type: "application/json" });
    } else {
      const { bytes, type } = await readMediaFile(path);
      return new File([bytes as BlobPart], name, { type });
    }
  } catch (e) {
    console.warn("[vorn] dropped file not read:", name, e);
  }
  return new File([], name);
}

// Files dropped from the desktop arrive from the window as paths with the drop's position.
function DropZone({ onFiles, children }: { onFiles(files: File[]): void; children: ReactNode }) {
  const [over, setOver] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const take = useRef(onFiles);
  take.current = onFiles;
  useEffect(() => {
    const inside = ({ x, y }: { x: number; y: number }) => {
      const r = ref.current?.getBoundingClientRect();
      return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    };
    const off = currentWindow.onDragDropEvent((e) => {
      if (e.type === "leave") return setOver(false);
      const hit = inside(e.position);
      if (e.type !== "drop") return setOver(hit);
      setOver(false);
      if (hit && e.paths.length > 0) void Promise.all(e.paths.map(droppedFile)).then((files) => take.current(files));
    });
    return () => void off.then((u) => u(), () => {});
  }, []);
  return (
    <div ref={ref} className={`th-drop${over ? " th-drop-over" : ""}`}>
      {children}
    </div>
  );
}

function ThemeList() {
  const t = useTheme();
  const [error, setError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const importFiles = (files: File[]) => void importThemeFiles(files).then(setError);
  return (
    <Section
      title="Theme"
      action={
        <div className="st-buttons">
          <button type="button" className="wb-btn" onClick={() => void emit(THEME_EDIT, { action: "create" }).then(() => currentWindow.hide())}>
            Create
          </button>
          <button type="button" className="wb-btn" onClick={() => picker.current?.click()}>
            Import .vorn-theme
          </button>
          <input
            ref={picker}
            type="file"
            hidden
            multiple
            accept=".vorn-theme,.json,application/json"
            data-testid="theme-import"
            onChange={(e) => {
              importFiles([...(e.target.files ?? [])]);
              e.target.value = "";
            }}
          />
        </div>
      }
    >
      <DropZone onFiles={importFiles}>
        {error ? <div className="st-card-error" role="alert">{error}</div> : null}
        <div className="th-grid">
          {BUILTIN_THEMES.map((th) => (
            <ThemeCard key={`b-${th.id}`} theme={th} custom={false} />
          ))}
          {t.customThemes.map((th) => (
            <ThemeCard key={`c-${th.id}`} theme={th} custom />
          ))}
        </div>
      </DropZone>
    </Section>
  );
}

function EditorThemeRow() {
  const t = useTheme();
  const value = usePrefs((p) => p.editorTheme);
  const choices = [
    { value: "auto", label: "Auto (match app theme)" },
    ...editorThemeChoices(t.resolvedMode).map((c) => ({ value: c.id, label: c.name, disabled: c.disabled })),
  ];
  return (
    <Row title="Editor theme" description="Syntax colors for the code editor. Auto follows the app theme.">
      <Select label="Editor theme" value={value} choices={choices} onChange={(v) => save("editorTheme", v)} />
    </Row>
  );
}

function BackgroundSection() {
  const kind = usePrefs((p) => p.backgroundKind);
  const id = usePrefs((p) => p.backgroundImageId);
  const opacity = usePrefs((p) => p.backgroundOpacity);
  const blur = usePrefs((p) => p.backgroundBlur);
  const opacitySlider = useSlider(opacity, (v) => save("backgroundOpacity", v));
  const blurSlider = useSlider(blur, (v) => save("backgroundBlur", v));
  const [error, setError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const take = (files: File[]) => void setBackgroundFile(files[0]).then(setError);
  const set = kind === "image" && id;
  return (
    <Section title="Background">
      <DropZone onFiles={take}>
        <input
          ref={picker}
          type="file"
          hidden
          accept="image/*"
          data-testid="background-import"
          onChange={(e) => {
            take([...(e.target.files ?? [])]);
            e.target.value = "";
          }}
        />
        {error ? <div className="st-card-error" role="alert">{error}</div> : null}
        {set ? (
          <>
            <div className="st-buttons">
              <button type="button" className="wb-btn" onClick={() => void removeBackground().catch(() => {})}>
                Remove
              </button>
              <button type="button" className="wb-btn" onClick={() => picker.current?.click()}>
                Replace image
              </button>
            </div>
            <Row title="Opacity" description={`${Math.round(opacitySlider.shown * 100)}%`}>
              <input aria-label="Opacity" min={0} max={1} step={0.01} {...opacitySlider.input} />
            </Row>
            <Row title="Blur" description={`${blurSlider.shown}px`}>
              <input aria-label="Blur" min={0} max={64} step={1} {...blurSlider.input} />
            </Row>
          </>
        ) : (
          <div className="st-buttons">
            <button type="button" className="wb-btn" onClick={() => picker.current?.click()}>
              Choose image
            </button>
            <span className="st-hint">Drop an image here or pick one. Stored locally; doesn't affect the default look until set.</span>
          </div>
        )}
      </DropZone>
    </Section>
  );
}

// The page carries its own provider: it reads the window's one theme state either way.
export function ThemesPage() {
  return (
    <ThemeProvider>
      <ThemesContent />
    </ThemeProvider>
  );
}

function ThemesContent() {
  return (
    <div className="st-page">
      <PageHeader title="Themes" description="Theme, background image, and customization." />
      <ThemeList />
      <Section title="Editor theme">
        <EditorThemeRow />
      </Section>
      <BackgroundSection />
    </div>
  );
}
