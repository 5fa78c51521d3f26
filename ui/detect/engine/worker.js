// The analysis engine's side of the bpm-worker block: message handling around the
// WebAssembly engine. The same text runs as a Web Worker and, where blob workers are refused,
// as a plain function of `self` on the page's thread, so it touches nothing but `self`,
// WebAssembly, typed arrays and TextDecoder, which both places have.
import ENGINE_BASE64 from 'tolvane:engine-wasm';
import { PEAK_COLUMNS, foldPeaks } from '../model.js';
import { Mp3Refused, openMp3 } from './mp3.js';

const OUT_OF_MEMORY = 'Not enough memory to analyse this file';
const NO_SAMPLES = 'The request has no audio samples';
const LOST_SAMPLES = 'The analysis failed (samples lost on the way)';
// An inline engine lives as long as the page: after a request that grew the module's memory
// beyond this, the instance is dropped so the page does not keep the memory for good.
const KEEP_MEMORY_BYTES = 256 * 1024 * 1024;
// The sample count crosses into the module as a 32-bit integer.
const MAX_SAMPLES = 0x7fffffff;

const BASE64_DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Standard base64 to bytes ("AAEC" → [0, 1, 2]); padding optional, no other characters. */
function decodeBase64(text) {
  const values = new Uint8Array(128).fill(255);
  for (let i = 0; i < BASE64_DIGITS.length; i++) values[BASE64_DIGITS.charCodeAt(i)] = i;
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 61 /* = */) end--;
  const bytes = new Uint8Array(Math.floor((end * 3) / 4));
  let bits = 0;
  let bitCount = 0;
  let out = 0;
  for (let i = 0; i < end; i++) {
    const code = text.charCodeAt(i);
    const value = code < 128 ? values[code] : 255;
    if (value === 255) throw new Error('Damaged engine module');
    bits = ((bits << 6) | value) & 0xffffff;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes[out++] = (bits >> bitCount) & 0xff;
    }
  }
  return bytes;
}

let compiled = null;
let compileFailure = null;
try {
  // Synchronous compilation: a worker may use it for any size, a page for modules up to a few
  // MiB; the engine is a few tens of KiB.
  compiled = new WebAssembly.Module(decodeBase64(ENGINE_BASE64));
} catch (failure) {
  compileFailure = failure;
}

let instance = null;

function engineExports() {
  if (compileFailure) throw compileFailure;
  if (!instance) {
    instance = new WebAssembly.Instance(compiled, {});
    instance.exports._initialize();
  }
  return instance.exports;
}

function isSampleArray(samples) {
  return Array.isArray(samples) || (ArrayBuffer.isView(samples) && typeof samples.length === 'number');
}

function readResult(engine) {
  const snappedBeats = engine.tv_snapped_beats();
  const alternatives = [];
  for (let i = 0, n = engine.tv_alternative_count(); i < n; i++) {
    alternatives.push(engine.tv_alternative(i));
  }
  return {
    bpm: engine.tv_bpm(),
    beatOffset: engine.tv_beat_offset(),
    downbeat: engine.tv_downbeat(),
    confidence: engine.tv_confidence(),
    snapped: snappedBeats > 0 ? { beats: snappedBeats, bars: engine.tv_snapped_bars() } : null,
    alternatives,
  };
}

function readError(engine) {
  // Views on the module's memory are made after the call: the memory may have grown.
  const bytes = new Uint8Array(engine.memory.buffer, engine.tv_error_text(), engine.tv_error_length());
  return new TextDecoder().decode(bytes);
}

// The samples go over in pieces through one small buffer in the module's memory, resampled
// as they come: a whole copy of a long file would be tens of MB of fresh memory to touch.
// fill(start, room) writes the samples from `start` on, at most `room` and at least one, to
// that buffer, at engine.tv_chunk_buffer(), and returns how many it wrote.
function streamToEngine(engine, count, sampleRate, duration, fill) {
  if (count > MAX_SAMPLES) throw new Error(OUT_OF_MEMORY);
  if (engine.tv_begin(count, sampleRate, duration) !== 1) throw new Error(readError(engine));
  const capacity = engine.tv_chunk_capacity();
  for (let start = 0; start < count;) {
    const written = fill(start, Math.min(capacity, count - start));
    if (!(written > 0)) throw new Error(LOST_SAMPLES);
    if (engine.tv_push(written) !== 1) throw new Error(readError(engine));
    start += written;
  }
  if (engine.tv_finish() !== 1) throw new Error(readError(engine));
  return readResult(engine);
}

/** Runs `work(engine)` on the engine's instance; a trap gives a clear error and a fresh instance next time. */
function withEngine(work) {
  const engine = engineExports();
  try {
    const outcome = work(engine);
    if (engine.memory.buffer.byteLength > KEEP_MEMORY_BYTES) instance = null;
    return outcome;
  } catch (failure) {
    if (failure instanceof WebAssembly.RuntimeError) {
      // A trap leaves the instance's heap in an unknown state: the next request starts afresh.
      const outOfMemory = engine.tv_out_of_memory() === 1;
      instance = null;
      throw new Error(outOfMemory ? OUT_OF_MEMORY : `The analysis failed (${failure.message})`);
    }
    throw failure;
  }
}

/** Analyses one request {samples, sampleRate, duration}; returns the result record or throws. */
function analyze(request) {
  const samples = request ? request.samples : undefined;
  if (!isSampleArray(samples)) throw new Error(NO_SAMPLES);
  const sampleRate = Number(request.sampleRate);
  const duration = Number(request.duration);
  const fill = (engine) => (start, room) => {
    const piece = Array.isArray(samples) ? samples.slice(start, start + room) : samples.subarray(start, start + room);
    // A fresh view for every piece: the previous call may have grown the memory.
    new Float32Array(engine.memory.buffer, engine.tv_chunk_buffer(), room).set(piece);
    return room;
  };
  return withEngine((engine) => streamToEngine(engine, samples.length, sampleRate,
    Number.isFinite(duration) ? duration : 0, fill(engine)));
}

/** The bytes of an MP3 request's file: sent as they are, or as a File this worker reads itself. */
function mp3Bytes(source) {
  if (source instanceof ArrayBuffer) return source;
  if (typeof FileReaderSync === 'function' && typeof Blob === 'function' && source instanceof Blob) {
    return new FileReaderSync().readAsArrayBuffer(source);
  }
  throw new Mp3Refused('Not a readable file');
}

/**
 * Decodes and analyses the MP3 file `bytes` (an ArrayBuffer); returns {result, peaks,
 * preview} (peaks: the waveform's envelope) or throws, an Mp3Refused when the
 * platform's decoder should try the file instead. On the way the page hears,
 * through `post`, of the file's audio ({progress: {audio: {length, sampleRate,
 * channels, duration}}}) and of the end of decoding ({progress: {decoded:
 * true}}). preview(post), run after the answer is sent, decodes the file
 * again for its channels: pieces ({progress: {from, channels}}), then
 * {progress: {previewEnd: true, ok}}. The answer does not wait for them:
 * copying them out of the module's memory costs as much as the decoding.
 */
function analyzeMp3(bytes, post) {
  let decoding = true;
  try {
    return withEngine((engine) => {
      const file = openMp3(engine, bytes);
      const { length, sampleRate, duration } = file.audio;
      post({ progress: { audio: file.audio } });
      const peaks = new Float32Array(PEAK_COLUMNS);
      let result;
      try {
        result = streamToEngine(engine, length, sampleRate, duration, (start, room) => {
          const mono = file.readMono(engine.tv_chunk_buffer(), room);
          foldPeaks(peaks, length, mono, start);
          if (start + mono.length >= length) {
            decoding = false;
            post({ progress: { decoded: true } });
          }
          return mono.length;
        });
      } catch (failure) {
        if (!(failure instanceof WebAssembly.RuntimeError)) file.close();
        throw failure;
      }
      return { result, peaks, preview: (send) => sendChannels(file, send) };
    });
  } catch (failure) {
    // A decoder that trapped may have met a file it cannot read: the platform's decoder gets it.
    if (decoding && !(failure instanceof Mp3Refused) && failure.message !== OUT_OF_MEMORY) {
      throw new Mp3Refused(failure.message);
    }
    throw failure;
  }
}

function sendChannels(file, post) {
  let ok = true;
  try {
    file.rewind();
    for (let from = 0; from < file.audio.length;) {
      const channels = file.readChannels();
      const count = channels[0].length;
      // Handed over: their lengths read 0 from here on.
      post({ progress: { from, channels } }, channels.map((c) => c.buffer));
      from += count;
    }
  } catch (failure) {
    ok = false;
    // As in withEngine: a trap leaves the heap in an unknown state.
    if (failure instanceof WebAssembly.RuntimeError) instance = null;
  }
  if (ok) file.close();
  post({ progress: { previewEnd: true, ok } });
}

// A freshly compiled module runs baseline code, and a long loop keeps running in it even
// after its function has been optimised: the first analysis of a long file took about
// 1.5 times as long as the next. The front end makes a fresh worker for every file and starts
// it while the file is still being read and decoded, so a short analysis of a click track
// there gets the hot functions optimised (in the background) before the real request comes.
// It runs right after the ping reply, not before it: the front end gives up on a worker whose
// ping stays unanswered for a few seconds, and on a busy machine the warm-up alone may take
// that long. The real request simply queues behind it.
const WARM_UP_RATE_HZ = 44100; // the usual input rate, so the resampling is warmed up as well
const WARM_UP_SECONDS = 6; // long enough to run the loop-snapping search too
const WARM_UP_BEAT_SAMPLES = 22050; // 120 BPM
const WARM_UP_CLICK_SAMPLES = 400;

function warmUp() {
  const samples = new Float32Array(WARM_UP_RATE_HZ * WARM_UP_SECONDS);
  for (let beat = 0; beat < samples.length; beat += WARM_UP_BEAT_SAMPLES) {
    for (let i = 0; i < WARM_UP_CLICK_SAMPLES; i++) {
      samples[beat + i] = Math.exp(-i / 80) * (i % 2 ? 1 : -1);
    }
  }
  try {
    analyze({ samples, sampleRate: WARM_UP_RATE_HZ, duration: WARM_UP_SECONDS });
  } catch {
    // A failed warm-up only costs speed; the real request reports its own failure.
  }
}

/**
 * The reply to one message, what it transfers, and what is left to do once it is
 * sent (or null); progress goes out through `post` meanwhile.
 */
function replyTo(data, post) {
  if (data && data.ping) return [{ ok: true, ping: true }, [], null];
  let bytes = null;
  try {
    if (data && data.mp3) {
      bytes = mp3Bytes(data.mp3);
      const { result, peaks, preview } = analyzeMp3(bytes, post);
      return [{ ok: true, result, peaks }, [peaks.buffer], () => preview(post)];
    }
    return [{ ok: true, result: analyze(data) }, [], null];
  } catch (failure) {
    const message = failure && failure.message ? failure.message : String(failure);
    // The file's bytes, where this worker read them, go back to the page, whose decoder may read it.
    if (failure instanceof Mp3Refused) {
      return [{ ok: false, error: message, refused: true, undecoded: bytes }, bytes ? [bytes] : [], null];
    }
    return [{ ok: false, error: message }, [], null];
  }
}

let warmedUp = Boolean(compileFailure);

self.onmessage = (event) => {
  const data = event ? event.data : undefined;
  const post = (message, transfer = []) => self.postMessage(message, transfer);
  const [reply, transfer, then] = replyTo(data, post);
  post(reply, transfer);
  if (then) then();
  if (data && data.ping && !warmedUp) {
    warmedUp = true;
    warmUp();
  }
};
