import { describe, expect, test } from "vitest";

import { formatSize, isAnimatedWebp, prepareImage, type ImageCodec } from "../../src/themes/background";

const MB = 1024 * 1024;
const fileOf = (size: number, type: string, head: Uint8Array<ArrayBuffer> = new Uint8Array()) =>
  new File([head, new Uint8Array(size - head.length)], "picture", { type });

// Decodes to the given size and records what it was asked to encode.
function codec(width: number, height: number) {
  const encoded: { width: number; height: number; quality: number }[] = [];
  const c: ImageCodec = {
    decode: async () => ({ width, height, source: {} as CanvasImageSource }),
    encodeJpeg: async (_s, w, h, quality) => {
      encoded.push({ width: w, height: h, quality });
      return new Blob([new Uint8Array(10)], { type: "image/jpeg" });
    },
  };
  return { c, encoded };
}

function webpHead(animated: boolean): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(30);
  b.set([..."RIFF"].map((c) => c.charCodeAt(0)), 0);
  b.set([..."WEBP"].map((c) => c.charCodeAt(0)), 8);
  b.set([..."VP8X"].map((c) => c.charCodeAt(0)), 12);
  b[20] = animated ? 0x12 : 0x10;
  return b;
}

describe("background images", () => {
  test("a 12 MB PNG is stored as a JPEG whose longer side is 2560 px", async () => {
    const { c, encoded } = codec(6000, 4000);
    const out = await prepareImage(fileOf(12 * MB, "image/png"), c);
    expect(out.type).toBe("image/jpeg");
    expect(encoded).toEqual([{ width: 2560, height: 1707, quality: 0.88 }]);
  });

  test("a small image keeps its size and a thin one keeps at least a pixel", async () => {
    const small = codec(800, 600);
    await prepareImage(fileOf(1000, "image/jpeg"), small.c);
    expect(small.encoded[0]).toMatchObject({ width: 800, height: 600 });
    const thin = codec(100000, 10);
    await prepareImage(fileOf(1000, "image/png"), thin.c);
    expect(thin.encoded[0]).toMatchObject({ width: 2560, height: 1 });
  });

  test.each<[string, File, string]>([
    ["a 12 MB GIF", fileOf(12 * MB, "image/gif"), "Animated images are limited to 10 MB to keep things smooth. This one is 12.0 MB."],
    ["an animated WebP over 10 MB", fileOf(10 * MB + 1, "image/webp", webpHead(true)), "Animated images are limited to 10 MB to keep things smooth. This one is 10.0 MB."],
    ["a still image over 30 MB", fileOf(30 * MB + 1, "image/png"), "Images are limited to 30 MB. This one is 30.0 MB."],
    ["a text file", fileOf(10, "text/plain"), "This file isn't an image."],
  ])("%s is refused", async (_, file, message) => {
    await expect(prepareImage(file, codec(10, 10).c)).rejects.toThrow(message);
  });

  test("an animated file is kept as it is; a still WebP is re-encoded", async () => {
    const gif = fileOf(5 * MB, "image/gif");
    const { c, encoded } = codec(10, 10);
    expect(await prepareImage(gif, c)).toBe(gif);
    await prepareImage(fileOf(12 * MB, "image/webp", webpHead(false)), c);
    expect(encoded).toHaveLength(1);
    expect(isAnimatedWebp(webpHead(true).slice(0, 29))).toBe(false);
  });

  test("a file that does not decode says so", async () => {
    const broken: ImageCodec = { decode: () => Promise.reject(new Error("bad")), encodeJpeg: () => Promise.reject(new Error("unused")) };
    await expect(prepareImage(fileOf(100, "image/png"), broken)).rejects.toThrow("This image couldn't be decoded. Try a different file.");
  });

  test.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [MB - 1, "1024 KB"],
    [MB + MB / 2, "1.5 MB"],
  ])("%i bytes read %s", (n, text) => expect(formatSize(n)).toBe(text));
});
