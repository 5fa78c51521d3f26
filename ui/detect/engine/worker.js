// The analysis engine's side of the bpm-worker block: message handling around the
// WebAssembly engine. The same text runs as a Web Worker and, where blob workers are refused,
// as a plain function of `self` on the page's thread, so it touches nothing but `self`,
// WebAssembly, typed arrays and TextDecoder, which both places have.
import ENGINE_BASE64 from 'tolvane:engine-wasm';
import { PEAK_COLUMNS, foldPeaks } from '../model.js';
import { openMp3 } from './mp3.js';
import { Refused } from './refused.js';
import { openWav } from './wav.js';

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
/**
 * The engine's stream in this module: begin(count, sampleRate, duration); then the samples,
 * as arrays of any length through write(), or decoded straight into its buffer (`room`
 * samples at address()) and taken by take(view); then end() → the result record. Throws the
 * engine's message.
 */
function engineStream(engine) {
  let expected = 0;
  let received = 0;
  const push = (count) => {
    // More than announced would be someone else's samples.
    if (!(count > 0) || received + count > expected) throw new Error(LOST_SAMPLES);
    if (engine.tv_push(count) !== 1) throw new Error(readError(engine));
    received += count;
  };
  const room = engine.tv_chunk_capacity();
  return {
    room,
    begin(count, sampleRate, duration) {
      if (count > MAX_SAMPLES) throw new Error(OUT_OF_MEMORY);
      if (engine.tv_begin(count, sampleRate, Number.isFinite(duration) ? duration : 0) !== 1) {
        throw new Error(readError(engine));
      }
      expected = count;
    },
    address: () => engine.tv_chunk_buffer(),
    take(view) {
      push(view.length);
    },
    write(samples) {
      for (let start = 0; start < samples.length;) {
        const count = Math.min(room, samples.length - start);
        const piece = Array.isArray(samples) ? samples.slice(start, start + count) : samples.subarray(start, start + count);
        // A fresh view for every piece: the previous call may have grown the memory.
        new Float32Array(engine.memory.buffer, engine.tv_chunk_buffer(), count).set(piece);
        push(count);
        start += count;
      }
    },
    end() {
      if (received !== expected) throw new Error(LOST_SAMPLES);
      if (engine.tv_finish() !== 1) throw new Error(readError(engine));
      return readResult(engine);
    },
  };
}

/**
 * Runs `work(engine)` on the engine's instance; a trap gives a clear error and a fresh
 * instance next time. `whole` when the work is a whole request, after which an instance
 * grown large is let go (not between the pieces of a stream).
 */
function withEngine(work, whole = true) {
  const engine = engineExports();
  try {
    const outcome = work(engine);
    if (whole) settleMemory();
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

function settleMemory() {
  if (instance && instance.exports.memory.buffer.byteLength > KEEP_MEMORY_BYTES) instance = null;
}

/** Analyses one request {samples, sampleRate, duration}; returns the result record or throws. */
function analyze(request) {
  const samples = request ? request.samples : undefined;
  if (!isSampleArray(samples)) throw new Error(NO_SAMPLES);
  return withEngine((engine) => {
    const stream = engineStream(engine);
    stream.begin(samples.length, Number(request.sampleRate), Number(request.duration));
    stream.write(samples);
    return stream.end();
  });
}

/** The bytes of a request's file: sent as they are, or as a File this worker reads itself. */
function fileBytes(source) {
  if (source instanceof ArrayBuffer) return source;
  if (typeof FileReaderSync === 'function' && typeof Blob === 'function' && source instanceof Blob) {
    return new FileReaderSync().readAsArrayBuffer(source);
  }
  throw new Refused('Not a readable file');
}

// Samples of the mono mix per piece sent to another worker: as the engine's own pieces.
const PIECE_SAMPLES = 65536;

// Pieces sent on and not yet back: the decoding waits beyond this, so it keeps pace with the
// analysis and the pieces on the way stay few.
const PIECES_OUT = 8;

/**
 * The stream of a worker that only decodes: the mono mix goes, a piece at a time, to the
 * worker that analyses, through `port` ({begin: {count, sampleRate, duration}}, {piece}
 * (handed over), {end: true}, or {abort: message}); end() gives no result, that worker
 * answers the page itself. Its pieces are arrays of their own (it has no buffer to decode
 * into).
 */
function portStream(port) {
  // The analysing worker hands each piece back once taken, and it is filled again: fresh
  // memory for every piece cost about a millisecond per piece, seconds for an hour.
  const spares = [];
  let out = 0;
  let wake = null;
  port.onmessage = (event) => {
    const spare = event && event.data ? event.data.spare : null;
    if (!spare) return;
    spares.push(spare);
    out--;
    if (wake) wake();
    wake = null;
  };
  return {
    room: PIECE_SAMPLES,
    begin(count, sampleRate, duration) {
      port.postMessage({ begin: { count, sampleRate, duration } });
    },
    /** An array for the next `count` samples. */
    piece(count) {
      const spare = spares.pop();
      return spare && spare.buffer.byteLength >= count * 4 ? new Float32Array(spare.buffer, 0, count) : new Float32Array(count);
    },
    take(piece) {
      out++;
      port.postMessage({ piece }, [piece.buffer]);
    },
    /** Null, or a promise to wait for while too many pieces are on the way. */
    ready() {
      return out < PIECES_OUT ? null : new Promise((resolve) => {
        wake = resolve;
      });
    },
    end() {
      port.onmessage = null;
      port.postMessage({ end: true });
      return null;
    },
  };
}

/**
 * An MP3 file open in the engine's module as a source of pieces: its mono mix is decoded
 * straight into the stream's buffer where the stream has one (this module's engine), else
 * into a buffer of the file's and copied out.
 */
function mp3Source(engine, bytes) {
  const file = openMp3(engine, bytes);
  let scratch = 0;
  return {
    ...file,
    readMono(stream, count) {
      if (stream.address) return file.readMono(stream.address(), count);
      scratch ||= file.monoBuffer(PIECE_SAMPLES);
      const view = file.readMono(scratch, count);
      const piece = stream.piece(view.length);
      piece.set(view);
      return piece;
    },
  };
}

/**
 * Streams the mono mix of the open `file` (see mp3Source and openWav) into `stream`, folding
 * the waveform's envelope into `peaks` on the way; onDecoded() once the last piece is
 * decoded, before the stream ends. A generator that pauses after each piece (see
 * decodeFile); it returns what stream.end() gives.
 */
function* streamMono(file, stream, peaks, onDecoded) {
  const { length, sampleRate, duration } = file.audio;
  stream.begin(length, sampleRate, duration);
  for (let start = 0; start < length;) {
    const mono = file.readMono(stream, Math.min(stream.room, length - start));
    if (!(mono.length > 0)) throw new Error(LOST_SAMPLES);
    foldPeaks(peaks, length, mono, start);
    // Counted first: a piece sent on is handed over, its length 0 from then on.
    start += mono.length;
    stream.take(mono);
    yield;
  }
  onDecoded();
  return stream.end();
}

/**
 * Decodes the file `bytes` (an ArrayBuffer; `kind` 'mp3' or 'wav') and streams its mono mix
 * into this module's engine or, where `port` is given, to the worker that analyses. Returns
 * {result (null for a port), peaks, preview} (peaks: the waveform's envelope) or throws, a
 * Refused when the platform's decoder should try the file instead. On the way the page hears,
 * through `post`, of the file's audio ({progress: {audio: {length, sampleRate, channels,
 * duration}}}) and of the end of decoding ({progress: {decoded: true}}). preview(post), run
 * after the answer is sent, reads the file again for its channels: pieces ({progress: {from,
 * channels}}), then {progress: {previewEnd: true, ok}}. The answer does not wait for them:
 * copying them out of the module's memory costs as much as the decoding.
 */
function decodeFile(bytes, kind, port, post) {
  let decoding = true;
  let file = null;
  let trapped = false;
  // Work on the engine's instance, a piece at a time; a trap (see withEngine) drops the instance.
  const step = (work) => {
    try {
      return withEngine(work, false);
    } catch (failure) {
      trapped = instance === null;
      throw failure;
    }
  };
  const failed = (failure) => {
    if (file && !trapped) file.close();
    // A decoder that trapped may have met a file it cannot read: the platform's decoder gets it.
    if (decoding && !(failure instanceof Refused) && failure.message !== OUT_OF_MEMORY) return new Refused(failure.message);
    return failure;
  };
  const peaks = new Float32Array(PEAK_COLUMNS);
  const done = (result) => {
    settleMemory();
    return { result, peaks, preview: (send) => sendChannels(file, send) };
  };
  try {
    const sink = port ? portStream(port) : null;
    const steps = step((engine) => {
      file = kind === 'wav' ? openWav(bytes, PIECE_SAMPLES) : mp3Source(engine, bytes);
      post({ progress: { audio: file.audio } });
      return streamMono(file, sink || engineStream(engine), peaks, () => {
        decoding = false;
        post({ progress: { decoded: true } });
      });
    });
    if (!sink) {
      for (;;) {
        const { done: ended, value } = step(() => steps.next());
        if (ended) return done(value);
      }
    }
    // To another worker: between pieces this one waits, when too many are on the way, for
    // pieces to come back.
    return (async () => {
      for (;;) {
        const { done: ended, value } = step(() => steps.next());
        if (ended) return done(value);
        const wait = sink.ready();
        if (wait) await wait;
      }
    })().catch((failure) => {
      throw failed(failure);
    });
  } catch (failure) {
    throw failed(failure);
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

/** The port of the stream this worker is taking in, if any. */
let openPort = null;

function closeStream() {
  if (!openPort) return;
  openPort.onmessage = null;
  openPort.close();
  openPort = null;
}

/**
 * Analyses the mono mix another worker sends through `port` (see portStream) as it comes,
 * and answers the page through `post` once it has ended, or failed, or been aborted (then
 * `aborted` is set on the reply). A message from the page meanwhile ends the stream
 * unanswered: the page only sends one after giving up on this answer, and the stream's
 * pieces would land in the next analysis.
 */
function receiveStream(port, post) {
  closeStream();
  openPort = port;
  let stream = null;
  const answer = (reply) => {
    closeStream();
    settleMemory();
    post(reply);
  };
  port.onmessage = (event) => {
    const data = event ? event.data : undefined;
    try {
      if (data && data.abort !== undefined) {
        answer({ ok: false, error: String(data.abort), aborted: true });
      } else if (data && data.begin && !stream) {
        const { count, sampleRate, duration } = data.begin;
        withEngine((engine) => {
          stream = engineStream(engine);
          stream.begin(count, sampleRate, duration);
        }, false);
      } else if (data && data.piece && stream) {
        withEngine(() => stream.write(data.piece), false);
        // Back to the decoder, which fills it again.
        port.postMessage({ spare: data.piece }, [data.piece.buffer]);
      } else if (data && data.end && stream) {
        answer({ ok: true, result: withEngine(() => stream.end(), false) });
      } else {
        throw new Error(LOST_SAMPLES);
      }
    } catch (failure) {
      answer({ ok: false, error: failure && failure.message ? failure.message : String(failure) });
    }
  };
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

/** A preview this decoding worker still owes the page: sent when the page asks for it. */
let owedPreview = null;

/**
 * The reply to one message, what it transfers, and what is left to do once it is
 * sent (or null); progress goes out through `post` meanwhile.
 */
function replyTo(data, post) {
  if (data && data.ping) return [{ ok: true, ping: true }, [], null];
  if (data && data.preview) {
    const preview = owedPreview || ((send) => send({ progress: { previewEnd: true, ok: false } }));
    owedPreview = null;
    return [null, [], () => preview(post)];
  }
  let bytes = null;
  const port = data && data.stream;
  const kind = data && (data.mp3 ? 'mp3' : data.wav && port ? 'wav' : null);
  const failed = (failure) => {
    const message = failure && failure.message ? failure.message : String(failure);
    if (port) port.postMessage({ abort: message });
    // The file's bytes, where this worker read them, go back to the page, whose decoder may read it.
    if (failure instanceof Refused) {
      return [{ ok: false, error: message, refused: true, undecoded: bytes }, bytes ? [bytes] : [], null];
    }
    return [{ ok: false, error: message }, [], null];
  };
  try {
    if (kind && port) {
      bytes = fileBytes(data[kind]);
      return decodeFile(bytes, kind, port, post).then(({ peaks, preview }) => {
        owedPreview = preview;
        return [{ ok: true, peaks }, [peaks.buffer], null];
      }, failed);
    }
    if (kind) {
      bytes = fileBytes(data[kind]);
      const { result, peaks, preview } = decodeFile(bytes, kind, null, post);
      return [{ ok: true, result, peaks }, [peaks.buffer], () => preview(post)];
    }
    return [{ ok: true, result: analyze(data) }, [], null];
  } catch (failure) {
    return failed(failure);
  }
}

let warmedUp = Boolean(compileFailure);

self.onmessage = (event) => {
  const data = event ? event.data : undefined;
  const post = (message, transfer = []) => self.postMessage(message, transfer);
  closeStream();
  if (data && data.stream && !data.mp3 && !data.wav) {
    receiveStream(data.stream, post);
    return;
  }
  const send = ([reply, transfer, then]) => {
    if (reply) post(reply, transfer);
    if (then) then();
  };
  // A worker that decodes for another answers once the decoding is done.
  const answer = replyTo(data, post);
  if (answer instanceof Promise) answer.then(send);
  else send(answer);
  // A worker that only decodes never analyses.
  if (data && data.ping && !data.decoder && !warmedUp) {
    warmedUp = true;
    warmUp();
  }
};
