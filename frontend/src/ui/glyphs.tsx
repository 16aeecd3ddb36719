// The interface's line glyphs, drawn on a 16-unit grid in the current text colour.
import type { SVGProps } from "react";

const paths = {
  sidebar: "M2.5 3.5h11v9h-11zM6 3.5v9",
  command: "M5 2.5a1.5 1.5 0 1 0 1.5 1.5v8A1.5 1.5 0 1 0 5 13.5M11 2.5A1.5 1.5 0 1 1 9.5 4v8a1.5 1.5 0 1 1 1.5 1.5M3.5 6.5h9M3.5 9.5h9",
  settings: "M2.5 4.5h6M11.5 4.5h2M2.5 11.5h2M7.5 11.5h6M10 3v3M6 10v3",
  palette: "M8 2a6 6 0 1 0 0 12c1 0 1.5-.7 1.2-1.6c-.3-.9.3-1.9 1.3-1.9H12a2 2 0 0 0 2-2C14 4.9 11.3 2 8 2zM5 7.5h.01M7 5h.01M10 5h.01",
  keyboard: "M1.5 4.5h13v7h-13zM4 7h.01M6.5 7h.01M9 7h.01M11.5 7h.01M5 9.5h6",
  info: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2zM8 7.5v3.5M8 5h.01",
  agents: "M5.5 4a2 2 0 1 0 0 4a2 2 0 0 0 0-4zM10.5 4a2 2 0 1 0 0 4a2 2 0 0 0 0-4zM2 13c.5-2 2-3 3.5-3s3 1 3.5 3M9.5 10.4c.3-.2.6-.4 1-.4c1.5 0 3 1 3.5 3",
  minimize: "M4 8h8",
  maximize: "M4.5 4.5h7v7h-7z",
  restore: "M4.5 6.5h5v5h-5zM6.5 6.5v-2h5v5h-2",
  close: "M4.5 4.5l7 7M11.5 4.5l-7 7",
  plus: "M8 3.5v9M3.5 8h9",
  terminal: "M2.5 3.5h11v9h-11zM5 6.5l2 1.5l-2 1.5M8.5 10h2.5",
  blocks: "M2.5 3h11v4h-11zM2.5 9h11v4h-11z",
  shield: "M8 2l5 2v4c0 3-2.2 5-5 6c-2.8-1-5-3-5-6V4z",
  search: "M7 3a4 4 0 1 0 0 8a4 4 0 0 0 0-8zM10 10l3.5 3.5",
  home: "M2.5 7.5L8 3l5.5 4.5M4 6.5v6h8v-6",
  folder: "M2 4.5h4l1.5 1.5H14v6.5H2z",
  branch: "M5 3v10M5 9c0-2 6-1 6-4M11 5a1.5 1.5 0 1 0 0-3a1.5 1.5 0 0 0 0 3zM5 14.5a1.5 1.5 0 1 0 0-3",
  files: "M4 2h5l3 3v9H4zM9 2v3h3",
  source: "M5 3v7M5 10a2 2 0 1 0 0 4a2 2 0 0 0 0-4zM11 6a2 2 0 1 0 0-4a2 2 0 0 0 0 4zM11 6c0 3-6 2-6 4",
  chevron: "M5.5 6.5L8 9l2.5-2.5",
  chevronRight: "M6.5 5L9 8l-2.5 3",
  globe: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2zM2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12",
  history: "M3 8a5 5 0 1 0 1.5-3.5M3 3v2.5h2.5M8 5v3l2 1.5",
  sparkle: "M8 2l1.4 4.6L14 8l-4.6 1.4L8 14l-1.4-4.6L2 8l4.6-1.4z",
  edit: "M3 13l1-3.5L10.5 3l2.5 2.5L6.5 12zM9 4.5l2.5 2.5",
  dot: "M8 6a2 2 0 1 0 0 4a2 2 0 0 0 0-4z",
  trash: "M3.5 4.5h9M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9",
  layers: "M8 2.5l5.5 3L8 8.5l-5.5-3zM2.5 8.5L8 11.5l5.5-3M2.5 11L8 14l5.5-3",
  diff: "M5 2.5v6M2 5.5h6M8 11.5h6M11 8v7",
} as const;

export type GlyphName = keyof typeof paths;

export function Glyph({ name, size = 16, ...rest }: { name: GlyphName; size?: number } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      viewBox="0 0 16 16"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.3}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      <path d={paths[name]} />
    </svg>
  );
}
