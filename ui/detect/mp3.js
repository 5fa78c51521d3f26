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
 * The engine's answer for an MP3 file that `decoder`, a second worker, decodes:
 * it streams the mono mix straight to the engine's worker over a channel of
 * their own, and the engine works while the decoding goes on. Resolves with
 * {result, peaks}, and the decoder then decodes the file again for the
 * preview. Where the decoder refuses the file, the engine's worker has been
 * told, and its answer has come, before this rejects: that worker may take the
 * platform decoder's samples next.
 */
async function analyseBeside(engine, decoder, request, transfer, onProgress) {
  const { port1, port2 } = new MessageChannel();
  const answer = engine.run({ stream: port1 }, { transfer: [port1] });
  const decoding = decoder.run({ ...request, stream: port2 }, { transfer: [...transfer, port2], onProgress });
  // Taken below, not reported meanwhile.
  answer.catch(() => {});
  decoding.catch(() => {});
  let decoded;
  try {
    // An analysis that fails ends the wait at once; one the decoder called off, when the
    // decoder says why.
    decoded = await Promise.race([decoding, answer.then(() => decoding, (f) => (f.aborted ? decoding : Promise.reject(f)))]);
  } catch (failure) {
    if (failure.refused) await answer.catch(() => {});
    throw failure;
  }
  const { result } = await answer;
  decoder.send({ preview: true });
  return { result, peaks: decoded.peaks };
}

/**
 * Decodes and analyses an MP3 file in the engine's worker, or beside it in
 * `decoder` where there is one, to which `source` goes: the File itself,
 * which a worker reads off the page's thread, or its bytes (an ArrayBuffer,
 * handed over). Resolves with {result, peaks, duration, bufferReady}: the
 * answer comes first, and the worker then decodes the file again for the
 * preview's buffer, which `bufferReady` gives once full, while wanted() holds
 * (else null). onDecoded() is called when only the analysis is left. A file
 * the worker's decoder refused rejects with the error's `refused` set and,
 * where the worker read it, its bytes back as `undecoded`.
 */
export async function analyseMp3(engine, decoder, source, { onDecoded, wanted }) {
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
    reply = decoder ? await analyseBeside(engine, decoder, { mp3: source }, transfer, onProgress)
      : await engine.run({ mp3: source }, { transfer, onProgress });
  } catch (e) {
    failure = e;
    preview.fail();
  }
  // As for any other file, whatever the engine made of so little signal.
  if (duration < MIN_DURATION_S) throw new Error(TOO_SHORT_ERROR);
  if (failure) throw failure;
  return { result: reply.result, peaks: reply.peaks, duration, bufferReady: preview.ready };
}
