// Which files are MP3: those go to the analysis workers as they are (see worker-file.js), which
// decode them in the engine's module. The platform's decoder took about two seconds for five
// minutes of music and then held the page while it handed its buffer over.

/** Bytes at the start of a file that tell whether it is MPEG audio. */
export const MPEG_HEAD_BYTES = 4;
/** Containers whose files are never MPEG audio, whatever their name says. */
const OTHER_FORMATS = ['RIFF', 'fLaC', 'OggS', 'FORM'];
const MPEG_NAME = /\.(mp3|mp2|mpga)$/i;

/**
 * An MPEG audio frame header: 11 sync bits, a layer, a bitrate and a rate that
 * exist. [0xff, 0xfb, 0x90, 0x64] (layer III, 128 kb/s, 44.1 kHz) → true.
 */
function isFrameHeader(h) {
  return h[0] === 0xff && (h[1] & 0xe0) === 0xe0 && (h[1] & 0x06) !== 0 && h[2] >> 4 !== 15 && ((h[2] >> 2) & 3) !== 3;
}

/**
 * Whether the worker's decoder should have the file: an ID3v2 tag or a frame
 * header first, or a name that says MP3 on a file no other format claims
 * (leading junk is the decoder's to skip). What it refuses goes to the
 * platform's decoder after all.
 * @param {ArrayBuffer} bytes the file's first MPEG_HEAD_BYTES at least
 */
export function isMpegAudio(bytes, name) {
  if (bytes.byteLength < MPEG_HEAD_BYTES) return false;
  const head = new Uint8Array(bytes, 0, MPEG_HEAD_BYTES);
  const text = String.fromCharCode(...head);
  if (text.startsWith('ID3') || isFrameHeader(head)) return true;
  return MPEG_NAME.test(name) && !OTHER_FORMATS.includes(text);
}
