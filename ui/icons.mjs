// The mask icons: each glyph's source is an SVG in ui/shell/icons/; the build
// draws it as a small PNG and carries it in the style sheet as `--m` of the
// class sfi-<name>. Only the image's alpha is used, so the glyph's colour in
// the source does not matter.
import { Resvg } from '@resvg/resvg-js';
import { readFileSync, readdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ICON_DIR = join(dirname(fileURLToPath(import.meta.url)), 'shell', 'icons');
/** Side of the drawn image in pixels: about twice the largest use (26 px). */
export const ICON_PX = 56;

/** The icon names, from the source files' names, sorted. */
export function iconNames(dir = ICON_DIR) {
  return readdirSync(dir).filter((f) => f.endsWith('.svg')).map((f) => f.slice(0, -4)).sort();
}

const CRC_TABLE = Int32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = -1;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function pngChunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * An RGBA PNG of a square alpha image. The colour channels are all black, so
 * only the alpha costs anything; unfiltered rows deflate smallest for these
 * flat glyphs (about half the renderer's own PNG).
 */
export function encodeAlphaPng(alpha, side) {
  const raw = Buffer.alloc((side * 4 + 1) * side);
  for (let y = 0; y < side; y++) {
    const row = y * (side * 4 + 1);
    for (let x = 0; x < side; x++) raw[row + 1 + x * 4 + 3] = alpha[y * side + x];
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(raw, { level: 9, memLevel: 9 })), pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** One glyph drawn as a square RGBA PNG of ICON_PX. */
export function iconPng(name, dir = ICON_DIR) {
  const svg = readFileSync(join(dir, `${name}.svg`), 'utf8');
  const image = new Resvg(svg, { fitTo: { mode: 'width', value: ICON_PX }, font: { loadSystemFonts: false } }).render();
  if (image.width !== ICON_PX || image.height !== ICON_PX) {
    throw new Error(`icon ${name}: its source must be square, drew ${image.width}×${image.height}`);
  }
  const rgba = image.pixels;
  const alpha = new Uint8Array(ICON_PX * ICON_PX);
  for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3];
  return encodeAlphaPng(alpha, ICON_PX);
}

/** The style rules that give every sfi-<name> class its image and a face to mask. */
export function iconCss(dir = ICON_DIR) {
  return iconNames(dir).map((name) => {
    const data = Buffer.from(iconPng(name, dir)).toString('base64');
    return `.sfi-${name}{--m:url("data:image/png;base64,${data}");--sfi-face:currentColor}`;
  }).join('\n');
}
