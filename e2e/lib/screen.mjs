// The program's window as the X server shows it, captured outside the page with xwd: what the person
// sees, which can trail what the page believes it has drawn.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

import { xdotool } from "./xwindow.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The X id of one of the program's shown windows: "settings" (titled so), or "main" (the other one,
// titled after its active tab).
export function windowId(which = "main") {
  const named = xdotool("search", "--onlyvisible", "--classname", "^vorn$")
    .split("\n")
    .filter(Boolean)
    .map((id) => ({ id, name: xdotool("getwindowname", id) }));
  const found = named.find((w) => (w.name === "Settings") === (which === "settings"));
  if (!found) throw new Error(`the ${which} window is not shown`);
  return found.id;
}

// An XWD dump (ZPixmap of 24 or 32 bits a pixel, true colour) as width, height and the colour of a pixel.
export function decodeXwd(buf) {
  const u32 = (i) => buf.readUInt32BE(i * 4);
  const headerSize = u32(0);
  const [format, , width, height] = [u32(2), u32(3), u32(4), u32(5)];
  const lsbFirst = u32(7) === 0;
  const bitsPerPixel = u32(11);
  const bytesPerLine = u32(12);
  const masks = [u32(14), u32(15), u32(16)];
  const ncolors = u32(19);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) throw new Error(`unsupported XWD (format ${format}, ${bitsPerPixel} bits)`);
  const bytes = bitsPerPixel / 8;
  const data = buf.subarray(headerSize + ncolors * 12);
  // Each channel's lowest bit: the count of zeros below its mask.
  const shifts = masks.map((m) => 31 - Math.clz32(m & -m));
  const at = (x, y) => {
    const i = Math.round(y) * bytesPerLine + Math.round(x) * bytes;
    const px = lsbFirst ? data.readUIntLE(i, bytes) : data.readUIntBE(i, bytes);
    return masks.map((m, k) => (px & m) >>> shifts[k]);
  };
  return { width, height, at };
}

// The window as it is on the screen now. The windows must lie wholly on the screen (scripts/test
// gives the display room for the main and the settings window side by side).
export function captureWindow(which = "main") {
  const id = windowId(which);
  const dump = execFileSync("xwd", ["-silent", "-id", id], { maxBuffer: 256 * 1024 * 1024, timeout: 10000 });
  return decodeXwd(dump);
}

// Whether a row of the rectangle (window pixels) holds `length` pixels in a row within `tolerance` of
// each channel of `rgb`, where the row may skip `gap` pixels at a time (the seams between glyphs).
export function hasRun(img, rect, rgb, length, { tolerance = 8, gap = 0 } = {}) {
  const x0 = Math.max(0, Math.floor(rect.x));
  const y0 = Math.max(0, Math.floor(rect.y));
  const x1 = Math.min(img.width, Math.ceil(rect.x + rect.width));
  const y1 = Math.min(img.height, Math.ceil(rect.y + rect.height));
  for (let y = y0; y < y1; y++) {
    let start = -1;
    let last = -1;
    for (let x = x0; x < x1; x++) {
      if (!img.at(x, y).every((v, k) => Math.abs(v - rgb[k]) <= tolerance)) continue;
      if (start < 0 || x - last > gap + 1) start = x;
      last = x;
      if (last - start + 1 >= length) return true;
    }
  }
  return false;
}

// A capture as a PNG (8-bit RGB).
export function encodePng(img) {
  const stride = img.width * 3 + 1;
  const raw = Buffer.alloc(stride * img.height);
  for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) raw.set(img.at(x, y), y * stride + 1 + x * 3);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(img.width, 0);
  ihdr.writeUInt32BE(img.height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const out = new URL("../out/", import.meta.url).pathname;

// Captures the window until `seen(capture)` holds; answers the time it took, or throws after `timeout`
// ms, leaving the last capture in e2e/out/.
export async function waitOnScreen(seen, { timeout = 1000, which = "main", what = "the change" } = {}) {
  const start = Date.now();
  for (;;) {
    const img = captureWindow(which);
    if (seen(img)) return Date.now() - start;
    if (Date.now() - start > timeout) {
      const file = `${out}screen-${what.replace(/[^a-z0-9]+/gi, "-")}.png`;
      mkdirSync(out, { recursive: true });
      writeFileSync(file, encodePng(img));
      throw new Error(`${what} was not on the screen within ${timeout} ms (the screen: ${file})`);
    }
    await sleep(30);
  }
}
