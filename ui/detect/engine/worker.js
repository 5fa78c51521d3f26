// The analysis engine's side of the bpm-worker block: message handling around the
// WebAssembly engine. The same text runs as a Web Worker and, where blob workers are refused,
// as a plain function of `self` on the page's thread, so it touches nothing but `self`,
// WebAssembly, typed arrays and TextDecoder, which both places have.
import ENGINE_BASE64 from 'tolvane:engine-wasm';

const OUT_OF_MEMORY = 'Not enough memory to analyse this file';
const NO_SAMPLES = 'The request has no audio samples';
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
function runEngine(engine, samples, sampleRate, duration) {
  if (samples.length > MAX_SAMPLES) throw new Error(OUT_OF_MEMORY);
  if (engine.tv_begin(samples.length, sampleRate, duration) !== 1) throw new Error(readError(engine));
  const capacity = engine.tv_chunk_capacity();
  for (let start = 0; start < samples.length; start += capacity) {
    const end = Math.min(start + capacity, samples.length);
    const piece = Array.isArray(samples) ? samples.slice(start, end) : samples.subarray(start, end);
    // A fresh view for every piece: the previous call may have grown the memory.
    new Float32Array(engine.memory.buffer, engine.tv_chunk_buffer(), end - start).set(piece);
    if (engine.tv_push(end - start) !== 1) throw new Error(readError(engine));
  }
  if (engine.tv_finish() !== 1) throw new Error(readError(engine));
  return readResult(engine);
}

/** Analyses one request {samples, sampleRate, duration}; returns the result record or throws. */
function analyze(request) {
  const samples = request ? request.samples : undefined;
  if (!isSampleArray(samples)) throw new Error(NO_SAMPLES);
  const sampleRate = Number(request.sampleRate);
  const duration = Number(request.duration);
  const engine = engineExports();
  try {
    const result = runEngine(engine, samples, sampleRate, Number.isFinite(duration) ? duration : 0);
    if (engine.memory.buffer.byteLength > KEEP_MEMORY_BYTES) instance = null;
    return result;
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

function replyTo(data) {
  if (data && data.ping) return { ok: true, ping: true };
  try {
    return { ok: true, result: analyze(data) };
  } catch (failure) {
    const message = failure && failure.message ? failure.message : String(failure);
    return { ok: false, error: message };
  }
}

let warmedUp = Boolean(compileFailure);

self.onmessage = (event) => {
  const data = event ? event.data : undefined;
  self.postMessage(replyTo(data));
  if (data && data.ping && !warmedUp) {
    warmedUp = true;
    warmUp();
  }
};
