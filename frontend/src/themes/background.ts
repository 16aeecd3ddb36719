// The user's background image: checked, shrunk and re-encoded when it is still, and kept in the web
// view's database under a random id.

const MB = 1024 * 1024;
export const ANIMATED_LIMIT = 10 * MB;
export const STILL_LIMIT = 30 * MB;
export const MAX_SIDE = 2560;
const JPEG_QUALITY = 0.88;

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MB) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}

// Animated WebP: a VP8X chunk whose flags byte has the animation bit.
export function isAnimatedWebp(head: Uint8Array): boolean {
  if (head.length < 30) return false;
  const ascii = (at: number, s: string) => [...s].every((c, i) => head[at + i] === c.charCodeAt(0));
  return ascii(0, "RIFF") && ascii(8, "WEBP") && ascii(12, "VP8X") && (head[20]! & 2) !== 0;
}

// A blob's content, read the way every page can (not every page's blobs have text() and arrayBuffer()).
export function readBlob(b: Blob, as: "text"): Promise<string>;
export function readBlob(b: Blob, as: "bytes"): Promise<Uint8Array>;
export function readBlob(b: Blob, as: "text" | "bytes"): Promise<string | Uint8Array> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(as === "text" ? String(r.result) : new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error ?? new Error("failed to read"));
    if (as === "text") r.readAsText(b);
    else r.readAsArrayBuffer(b);
  });
}

export async function isAnimatedFile(file: Blob): Promise<boolean> {
  if (file.type === "image/gif" || file.type === "image/apng") return true;
  if (file.type !== "image/webp") return false;
  return isAnimatedWebp(await readBlob(file.slice(0, 30), "bytes"));
}

export const isAnimatedType = (type: string) => type === "image/gif" || type === "image/apng" || type === "image/webp";

// Longer side at most MAX_SIDE, each side a whole pixel and at least 1.
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

export interface ImageCodec {
  decode(file: Blob): Promise<{ width: number; height: number; source: CanvasImageSource }>;
  encodeJpeg(source: CanvasImageSource, width: number, height: number, quality: number): Promise<Blob>;
}

export const pageCodec: ImageCodec = {
  async decode(file) {
    const bmp = await createImageBitmap(file);
    return { width: bmp.width, height: bmp.height, source: bmp };
  },
  async encodeJpeg(source, width, height, quality) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("This image couldn't be decoded. Try a different file.");
    ctx.drawImage(source, 0, 0, width, height);
    return new Promise((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("failed to import image"))), "image/jpeg", quality),
    );
  },
};

// The blob that is stored for a chosen file, or the failure text for the person.
export async function prepareImage(file: File, codec: ImageCodec = pageCodec): Promise<Blob> {
  if (!file.type.startsWith("image/")) throw new Error("This file isn't an image.");
  const animated = await isAnimatedFile(file);
  if (animated && file.size > ANIMATED_LIMIT)
    throw new Error(`Animated images are limited to ${ANIMATED_LIMIT / MB} MB to keep things smooth. This one is ${formatSize(file.size)}.`);
  if (!animated && file.size > STILL_LIMIT) throw new Error(`Images are limited to ${STILL_LIMIT / MB} MB. This one is ${formatSize(file.size)}.`);
  if (animated) return file;
  let decoded;
  try {
    decoded = await codec.decode(file);
  } catch {
    throw new Error("This image couldn't be decoded. Try a different file.");
  }
  const size = scaledSize(decoded.width, decoded.height);
  return codec.encodeJpeg(decoded.source, size.width, size.height, JPEG_QUALITY);
}

// ---- the database

const DB_NAME = "vorn-bg-images";
const STORE = "images";
let dbPromise: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  dbPromise ??= new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onblocked = () => reject(new Error("IndexedDB blocked by another tab"));
    req.onerror = () => reject(req.error ?? new Error("failed to open the image database"));
    req.onsuccess = () => {
      const db = req.result;
      db.onclose = () => (dbPromise = null);
      db.onversionchange = () => {
        db.close();
        dbPromise = null;
      };
      resolve(db);
    };
  }).catch((e) => {
    dbPromise = null;
    throw e;
  });
  return dbPromise;
}

async function run<T>(mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openDb();
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = op(tx.objectStore(STORE));
    const fail = (e: DOMException | null) =>
      reject(
        e?.name === "QuotaExceededError"
          ? new Error("Not enough storage to save this image. Remove unused themes or backgrounds and try again.")
          : (e ?? new Error("failed to import image")),
      );
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => fail(tx.error);
    tx.onabort = () => fail(tx.error);
  });
}

export async function saveBackgroundImage(file: File, codec?: ImageCodec): Promise<{ id: string; blob: Blob }> {
  const blob = await prepareImage(file, codec);
  const id = crypto.randomUUID();
  await run("readwrite", (s) => s.put(blob, id));
  return { id, blob };
}

export async function getBackgroundImage(id: string): Promise<Blob | null> {
  const v = await run<unknown>("readonly", (s) => s.get(id));
  return v instanceof Blob ? v : null;
}

export const deleteBackgroundImage = (id: string) => run("readwrite", (s) => s.delete(id)).then(() => undefined);
