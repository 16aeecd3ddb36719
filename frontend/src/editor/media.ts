// Which binary or large files the editor shows as media, and how.
import { extensionOf } from "./languages";

export type MediaKind = "image" | "video" | "audio" | "pdf";

const KINDS: Record<string, MediaKind> = {
  png: "image",
  jpg: "image",
  jpeg: "image",
  gif: "image",
  webp: "image",
  svg: "image",
  ico: "image",
  mp4: "video",
  webm: "video",
  ogg: "video",
  mov: "video",
  mp3: "audio",
  wav: "audio",
  flac: "audio",
  aac: "audio",
  m4a: "audio",
  pdf: "pdf",
};

export const mediaKind = (path: string): MediaKind | null => KINDS[extensionOf(path.split("/").pop() ?? "") ?? ""] ?? null;
