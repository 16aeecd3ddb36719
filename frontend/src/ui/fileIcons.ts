// File-type icons for the tab strip, the tab switcher, the language menu and the explorer: SVG
// icon bodies of a published icon set, chosen through its file-name, extension, language and folder
// associations, handed out as data URLs.
import { useEffect, useState } from "react";

import { startSettled } from "../frame/startup";

export interface IconSet {
  icons: Record<string, { body: string; width?: number; height?: number }>;
  aliases?: Record<string, { parent: string; width?: number; height?: number }>;
  width?: number;
  height?: number;
}

export interface IconAssociations {
  fileNames: Record<string, string>;
  fileExtensions: Record<string, string>;
  languageIds: Record<string, string>;
  folderNames: Record<string, string>;
}

// File suffixes whose language decides the icon when no extension association names one.
const SUFFIX_LANGUAGE: Record<string, string> = {
  ts: "typescript",
  cts: "typescript",
  mts: "typescript",
  tsx: "typescriptreact",
  js: "javascript",
  cjs: "javascript",
  mjs: "javascript",
  jsx: "javascriptreact",
  html: "html",
  htm: "html",
  md: "markdown",
  markdown: "markdown",
  py: "python",
  rs: "rust",
  kt: "kotlin",
  kts: "kotlin",
  rb: "ruby",
  c: "c",
  h: "c",
  cpp: "cpp",
  cc: "cpp",
  cxx: "cpp",
  hpp: "cpp",
  cs: "csharp",
  sh: "shellscript",
  bash: "shellscript",
  zsh: "shellscript",
  fish: "shellscript",
  yaml: "yaml",
  yml: "yaml",
  pl: "perl",
  ex: "elixir",
  exs: "elixir",
  hs: "haskell",
  clj: "clojure",
};
// Suffixes that are their own language id.
for (const s of "css scss sass less json jsonc go java php swift sql xml toml vue svelte astro lua dart r elm scala zig nim log".split(" "))
  SUFFIX_LANGUAGE[s] = s;

export const suffixLanguage = (suffix: string): string | undefined => SUFFIX_LANGUAGE[suffix];

// The suffixes of a name, longest first: a.test.ts gives test.ts, then ts.
export function suffixes(name: string): string[] {
  const out: string[] = [];
  let i = name.indexOf(".");
  while (i >= 0 && i < name.length - 1) {
    out.push(name.slice(i + 1));
    i = name.indexOf(".", i + 1);
  }
  return out;
}

export interface IconLookup {
  fileIcon(name: string): string;
  folderIcon(name: string, open: boolean): string;
  // The data URL of one icon by its name; empty when the set lacks it.
  iconUrl(iconName: string): string;
}

export function createIconLookup(set: IconSet, assoc: IconAssociations): IconLookup {
  const cache = new Map<string, string>();

  function resolve(name: string): { body: string; width: number; height: number } | null {
    let key = name.replace(/_/g, "-");
    let width: number | undefined;
    let height: number | undefined;
    for (let hops = 0; hops < 8; hops++) {
      const icon = set.icons[key];
      if (icon) {
        return {
          body: icon.body,
          width: width ?? icon.width ?? set.width ?? 16,
          height: height ?? icon.height ?? set.height ?? 16,
        };
      }
      const alias = set.aliases?.[key];
      if (!alias) return null;
      width ??= alias.width;
      height ??= alias.height;
      key = alias.parent;
    }
    return null;
  }

  function iconUrl(iconName: string): string {
    const hit = cache.get(iconName);
    if (hit !== undefined) return hit;
    const icon = resolve(iconName);
    const url = icon
      ? "data:image/svg+xml;utf8," +
        encodeURIComponent(
          `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${icon.width} ${icon.height}" width="${icon.width}" height="${icon.height}">${icon.body}</svg>`,
        )
      : "";
    cache.set(iconName, url);
    return url;
  }

  function fileIcon(fileName: string): string {
    const name = fileName.toLowerCase();
    const whole = assoc.fileNames[name];
    if (whole) {
      const url = iconUrl(whole);
      if (url) return url;
    }
    for (const suffix of suffixes(name)) {
      const byExt = assoc.fileExtensions[suffix];
      const url = byExt ? iconUrl(byExt) : "";
      if (url) return url;
      const lang = SUFFIX_LANGUAGE[suffix];
      const byLang = lang ? assoc.languageIds[lang] : undefined;
      const langUrl = byLang ? iconUrl(byLang) : "";
      if (langUrl) return langUrl;
    }
    return iconUrl("file");
  }

  function folderIcon(folderName: string, open: boolean): string {
    const named = assoc.folderNames[folderName.toLowerCase()];
    const url = named ? iconUrl(open ? `${named}-open` : named) : "";
    // The published set names its plain folder "folder-base", where the associations say "folder".
    return url || iconUrl(open ? "folder-open" : "folder") || iconUrl(open ? "folder-base-open" : "folder-base");
  }

  return { fileIcon, folderIcon, iconUrl };
}

// ---- the icon set of the program, loaded once in its own chunk

let loaded: IconLookup | null = null;
let loading: Promise<IconLookup> | null = null;

export function loadFileIcons(): Promise<IconLookup> {
  if (loaded) return Promise.resolve(loaded);
  // The table is large to parse: it waits until the window's start has settled.
  loading ??= startSettled()
    .then(() => Promise.all([import("@iconify-json/material-icon-theme/icons.json"), import("material-icon-theme/dist/material-icons.json")]))
    .then(([set, assoc]) => {
      const a = (assoc as { default?: IconAssociations }).default ?? (assoc as unknown as IconAssociations);
      const s = (set as { default?: IconSet }).default ?? (set as unknown as IconSet);
      loaded = createIconLookup(s, a);
      return loaded;
    });
  return loading;
}

// The lookup once loaded, else null (callers show no icon until then).
export const fileIcons = (): IconLookup | null => loaded;

// The lookup for a view: null until loaded, then the view renders again with it.
export function useFileIcons(): IconLookup | null {
  const [icons, setIcons] = useState(fileIcons);
  useEffect(() => {
    if (!icons) loadFileIcons().then(setIcons, () => {});
  }, [icons]);
  return icons;
}

// A tab's file icon; a failing icon falls back to that of "dummy.txt".
export function fileIconUrl(lookup: IconLookup | null, name: string): string {
  if (!lookup) return "";
  return lookup.fileIcon(name) || lookup.fileIcon("dummy.txt");
}
