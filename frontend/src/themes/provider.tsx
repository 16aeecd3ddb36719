// The theme state for components, and the background layer both windows draw over their content.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

import { clock } from "../lib/clock";
import { usePrefs } from "../prefs/state";
import { isAnimatedType, getBackgroundImage } from "./background";
import type { ThemeRecord, Mode } from "./model";
import { previewThemeId, resolvedMode, setMode, setThemeId, useThemeState, type ModeSetting } from "./state";

export interface ThemeApi {
  mode: ModeSetting;
  resolvedMode: Mode;
  themeId: string;
  customThemes: ThemeRecord[];
  setMode: (m: ModeSetting) => void;
  setThemeId: (id: string) => void;
  previewThemeId: (id: string | null) => void;
}

const ThemeContext = createContext<ThemeApi | null>(null);

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const mode = useThemeState((s) => s.mode);
  const resolved = useThemeState(resolvedMode);
  const themeId = useThemeState((s) => s.themeId);
  const customThemes = useThemeState((s) => s.customThemes);
  const api = useMemo<ThemeApi>(
    () => ({ mode, resolvedMode: resolved, themeId, customThemes, setMode, setThemeId: (id) => void setThemeId(id), previewThemeId }),
    [mode, resolved, themeId, customThemes],
  );
  return <ThemeContext.Provider value={api}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeApi {
  const v = useContext(ThemeContext);
  if (!v) throw new Error("useTheme must be used within a <ThemeProvider>");
  return v;
}

function firstPaintImage(): string | null {
  try {
    return localStorage.getItem("vorn-ui-bg-kind-shadow") === "image" ? localStorage.getItem("vorn-ui-bg-image-shadow") : null;
  } catch {
    return null;
  }
}

const RESIZE_SETTLE_MS = 280;

// True from a resize event until the window has been still for a moment.
function useResizing(): boolean {
  const [resizing, setResizing] = useState(false);
  useEffect(() => {
    let t: (() => void) | null = null;
    const onResize = () => {
      setResizing(true);
      t?.();
      t = clock.after(RESIZE_SETTLE_MS, () => setResizing(false));
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      t?.();
    };
  }, []);
  return resizing;
}

function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(() => document.hidden);
  useEffect(() => {
    const on = () => setHidden(document.hidden);
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return hidden;
}

export function BackgroundLayer() {
  const hydrated = usePrefs((p) => p.hydrated);
  const kind = usePrefs((p) => p.backgroundKind);
  const prefId = usePrefs((p) => p.backgroundImageId);
  const opacity = usePrefs((p) => p.backgroundOpacity);
  const blur = usePrefs((p) => p.backgroundBlur);
  const id = hydrated ? (kind === "image" ? prefId : null) : firstPaintImage();
  const [image, setImage] = useState<{ url: string; animated: boolean } | null>(null);
  const [decoded, setDecoded] = useState(false);
  const resizing = useResizing();
  const hidden = usePageHidden();

  useEffect(() => {
    setDecoded(false);
    if (!id) {
      setImage(null);
      return;
    }
    let live = true;
    let url: string | null = null;
    getBackgroundImage(id).then(
      (blob) => {
        if (!live) return;
        if (!blob) return setImage(null);
        url = URL.createObjectURL(blob);
        setImage({ url, animated: isAnimatedType(blob.type) });
      },
      (e) => console.warn("[vorn] background image not loaded:", e),
    );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [id]);

  if (!image) return null;
  if (image.animated && (resizing || hidden)) return null;
  return (
    <img
      className="th-background"
      data-testid="background-layer"
      alt=""
      src={image.url}
      onLoad={() => requestAnimationFrame(() => setDecoded(true))}
      style={{
        position: "fixed",
        inset: 0,
        width: "100%",
        height: "100%",
        objectFit: "cover",
        objectPosition: "center",
        zIndex: 2147483646,
        pointerEvents: "none",
        opacity: decoded ? opacity * 0.5 : 0,
        transition: "opacity 200ms",
        filter: !image.animated && blur > 0 && !resizing ? `blur(${blur}px)` : undefined,
      }}
    />
  );
}
