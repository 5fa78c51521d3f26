// MP3 files go to the analysis worker as they are: it decodes them in the engine's module,
// mixes them to mono for the engine and folds the waveform's envelope as it goes, and hands
// the decoded channels back piece by piece for the preview. The platform's decoder took about
// two seconds for five minutes of music and then held the page while it handed its buffer
// over; here the page only copies pieces into the preview's buffer, a millisecond or so
// each.
import { MIN_DURATION_S, TOO_SHORT_ERROR } from './model.js';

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

/**
 * The preview's buffer, made when the worker's first piece comes (after the
 * answer: a web view that zero-fills a new buffer holds the page for half a
 * second on five minutes of stereo) and filled from the pieces as they come.
 * `ready` resolves with it once it is full; with null where the web view would
 * not make one that large (Play then stays silent), where the worker failed,
 * or as soon as it is no longer wanted.
 */
function previewBuffer(wanted) {
  let audio = null;
  let buffer = null;
  let settle;
  const ready = new Promise((resolve) => {
    settle = resolve;
  });
  const make = () => {
    const { channels, length, sampleRate } = audio;
    audio = null;
    try {
      buffer = new AudioBuffer({ numberOfChannels: channels, length, sampleRate });
    } catch {
      buffer = null;
    }
  };
  return {
    ready,
    take(progress) {
      if (progress.audio) {
        audio = progress.audio;
      } else if (!wanted()) {
        buffer = null;
        settle(null);
      } else if (progress.channels) {
        if (audio) make();
        progress.channels.forEach((piece, c) => buffer?.copyToChannel(piece, c, progress.from));
      } else if (progress.previewEnd) {
        settle(progress.ok ? buffer : null);
      }
    },
    fail() {
      settle(null);
    },
  };
}

/**
 * Decodes and analyses an MP3 file in the engine's worker, to which `source`
 * goes: the File itself, which a worker reads off the page's thread, or its
 * bytes (an ArrayBuffer, handed over). Resolves with {result, peaks, duration,
 * bufferReady}: the answer comes first, and the worker then decodes the file
 * again for the preview's buffer, which `bufferReady` gives once full, while
 * wanted() holds (else null). onDecoded() is called when only the analysis is
 * left. A file the worker's decoder refused rejects with the error's `refused`
 * set and, where the worker read it, its bytes back as `undecoded`.
 */
export async function analyseMp3(engine, source, { onDecoded, wanted }) {
  const preview = previewBuffer(wanted);
  let duration = NaN;
  const onProgress = (progress) => {
    if (progress.audio) duration = progress.audio.duration;
    if (progress.decoded) onDecoded();
    else preview.take(progress);
  };
  let reply = null;
  let failure = null;
  try {
    const transfer = source instanceof ArrayBuffer ? [source] : [];
    reply = await engine.run({ mp3: source }, { transfer, onProgress });
  } catch (e) {
    failure = e;
    preview.fail();
  }
  // As for any other file, whatever the engine made of so little signal.
  if (duration < MIN_DURATION_S) throw new Error(TOO_SHORT_ERROR);
  if (failure) throw failure;
  return { result: reply.result, peaks: reply.peaks, duration, bufferReady: preview.ready };
}
