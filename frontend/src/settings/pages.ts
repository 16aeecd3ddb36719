// The settings window's pages: each registers itself with its tab (id, label, icon, place in the
// strip); the window shows whatever is registered, in order.
import type { ComponentType } from "react";
import { create } from "zustand";

import type { GlyphName } from "../ui/glyphs";

export interface SettingsPage {
  id: string;
  label: string;
  icon: GlyphName;
  order: number;
  View: ComponentType;
}

export const useSettingsPages = create<{ pages: SettingsPage[] }>(() => ({ pages: [] }));

// A later registration of an id replaces the earlier one; answers the undo.
export function registerSettingsPage(page: SettingsPage): () => void {
  useSettingsPages.setState((s) => ({ pages: [...s.pages.filter((p) => p.id !== page.id), page].sort((a, b) => a.order - b.order) }));
  return () => useSettingsPages.setState((s) => ({ pages: s.pages.filter((p) => p !== page) }));
}

const ALIASES: Record<string, string> = { ai: "models", connections: "models" };

// The page a requested tab id names, through the aliases; null for an id that names none.
export function pageFor(id: unknown): string | null {
  if (typeof id !== "string") return null;
  const target = ALIASES[id] ?? id;
  return useSettingsPages.getState().pages.some((p) => p.id === target) ? target : null;
}

// The page the window starts on: the address's tab, else "general".
export const initialPage = (id: string | null): string => pageFor(id) ?? "general";
