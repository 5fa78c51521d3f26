// Hosting of the analysis engine: the bpm-worker block run as a worker, proved
// alive by a ping, or run inline on the page's thread where workers are refused.
// The detection flow asks for an engine, runs requests on it and stops it when
// a newer file supersedes the analysis.
import { nextFrame } from './timing.js';

const ENGINE_START_MS = 3000;
// The start timer counts in steps, and a step counts no more than this, so that
// time in which the page's thread itself was held (a worker cannot start then)
// does not count against the worker.
const START_STEP_MS = 250;
const START_STEP_LIMIT_MS = 400;

/**
 * Engine handle: {worker?, run(request, {transfer, onProgress}) → Promise<reply>},
 * the reply {result, peaks?}; a failure rejects with the engine's message, and
 * a file the engine would not decode is `refused` on the error, its bytes (where
 * the worker read them) back as `undecoded`.
 */
let detEngine = null;
/** The engine start under way, shared by every run that asks meanwhile. */
let engineStart = null;
/**
 * A second worker of the same block that decodes MP3 files for the engine's
 * worker (a handle like the engine's, with send(message)); null where there is
 * none yet. Once one could not be made, none is tried again.
 */
let detDecoder = null;
let decoderStart = null;
let decoderRefused = false;
/** Rejects the worker requests in flight, each with the reason it is given. */
const pending = new Set();

/** The text of the engine block the build puts into the document ('' when absent). */
export function workerSource() {
  return document.getElementById('bpm-worker')?.textContent ?? '';
}

/**
 * The engine on the interface thread: the block's text run as a function of
 * `self` with a plain object in place of the worker scope. An analysis blocks
 * the interface until it ends; a frozen second is better than no answer.
 */
export function inlineEngine() {
  const shim = {};
  let startFailure = null;
  try {
    new Function('self', workerSource())(shim);
  } catch (e) {
    startFailure = e;
  }
  return {
    run(request, { onProgress } = {}) {
      return new Promise((resolve, reject) => {
        if (startFailure) throw startFailure;
        if (typeof shim.onmessage !== 'function') throw new Error('The analysis engine is missing');
        shim.postMessage = (reply) => settleReply(reply, resolve, reject, onProgress);
        shim.onmessage({ data: request });
        // The engine answers before onmessage returns; silence would wait forever.
        reject(new Error('Analysis failed'));
      });
    },
  };
}

/** Takes one message from the engine: progress, or the reply that settles the request (then true). */
function settleReply(reply, resolve, reject, onProgress) {
  if (reply && reply.progress) {
    onProgress?.(reply.progress);
    return false;
  }
  if (reply && reply.ok) {
    resolve(reply);
  } else {
    const failure = new Error(reply?.error || 'Analysis failed');
    // The stream of samples another worker was sending was called off (see analyseMp3).
    if (reply?.aborted) failure.aborted = true;
    if (reply?.refused) {
      failure.refused = true;
      failure.undecoded = reply.undecoded ?? null;
    }
    reject(failure);
  }
  return true;
}

function workerHandle(worker) {
  return {
    worker,
    used: false,
    run(request, { transfer = [], onProgress } = {}) {
      this.used = true;
      return new Promise((resolve, reject) => {
        const stop = (reason) => reject(new Error(reason));
        pending.add(stop);
        worker.onmessage = (e) => {
          if (settleReply(e.data, resolve, reject, onProgress)) pending.delete(stop);
        };
        worker.onerror = (e) => {
          e.preventDefault?.();
          pending.delete(stop);
          reject(new Error('Analysis failed'));
        };
        // The samples or the file are handed over, not copied: megabytes per file.
        worker.postMessage(request, transfer);
      });
    },
    /** A message that wants no reply of its own (what it starts reports through run's onProgress). */
    send(message) {
      worker.postMessage(message);
    },
  };
}

function terminate(worker) {
  try {
    worker?.terminate();
  } catch {
    // Terminating a dead worker changes nothing.
  }
}

/** The engine block's address for workers, made once and kept for the page's life. */
let engineBlockUrl = null;

/**
 * Every worker starts from one address: making a Blob of the block's text (220 kB) for
 * each held the page's thread for tens of milliseconds, and a fresh worker starts right
 * after every answer.
 */
function blockUrl() {
  if (!engineBlockUrl) {
    const source = workerSource();
    if (!source) throw new Error('no engine block');
    engineBlockUrl = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  }
  return engineBlockUrl;
}

/**
 * A worker of the engine block, proved alive by its reply to `ping` before
 * anything is handed to it (a failure after the hand-over would need a second
 * decode); null when it can't be made, raises an error first or stays silent
 * for 3 s (of time in which the page's thread was free).
 */
function startWorker(ping) {
  return new Promise((resolve) => {
    let worker = null;
    let timer = 0;
    let settled = false;
    const settle = (alive) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (!alive) terminate(worker);
      resolve(alive ? worker : null);
    };
    try {
      worker = new Worker(blockUrl());
    } catch {
      settle(false);
      return;
    }
    let waitedMs = 0;
    let stepStart = performance.now();
    const step = () => {
      const now = performance.now();
      waitedMs += Math.min(now - stepStart, START_STEP_LIMIT_MS);
      stepStart = now;
      if (waitedMs >= ENGINE_START_MS) settle(false);
      else timer = setTimeout(step, Math.min(START_STEP_MS, ENGINE_START_MS - waitedMs));
    };
    timer = setTimeout(step, START_STEP_MS);
    worker.onerror = (e) => {
      e.preventDefault?.();
      settle(false);
    };
    worker.onmessage = () => settle(true);
    worker.postMessage(ping);
  });
}

/**
 * The engine for the next request: a worker (see startWorker), or else the
 * inline engine, silently. Started before the file is read, the worker
 * compiles the engine and warms up while the file is decoded, so the real
 * analysis does not pay the cold start; a worker engine also gets its decoder
 * started (see ensureDecoder).
 */
export function ensureEngine() {
  if (detEngine) return Promise.resolve(detEngine);
  if (engineStart) return engineStart;
  const start = startWorker({ ping: true }).then((worker) => {
    detEngine = worker ? workerHandle(worker) : inlineEngine();
    if (engineStart === start) engineStart = null;
    if (worker) ensureDecoder();
    return detEngine;
  });
  engineStart = start;
  return start;
}

/**
 * The worker that decodes an MP3 file beside the engine's worker, which then
 * analyses while the file is still being decoded: the machine's second core.
 * Null with an inline engine, and where a second worker cannot be made (the
 * engine's worker then decodes as well). It only decodes, so it does not warm
 * up the analysis.
 */
export function ensureDecoder() {
  if (detDecoder) return Promise.resolve(detDecoder);
  if (decoderStart) return decoderStart;
  const start = ensureEngine().then(async (engine) => {
    const worker = engine.worker && !decoderRefused ? await startWorker({ ping: true, decoder: true }) : null;
    if (decoderStart === start) decoderStart = null;
    if (worker) detDecoder = workerHandle(worker);
    else if (engine.worker) decoderRefused = true;
    return detDecoder;
  });
  decoderStart = start;
  return start;
}

/**
 * Stops the analysis under way: its pending requests fail with `reason`, and
 * a worker that has had a request is terminated (it answers in order, so a new
 * file would wait behind the old one); the next request gets a fresh worker.
 * An unused worker stays ready, and an inline engine stays.
 */
export function stopEngine(reason) {
  for (const stop of [...pending]) stop(reason);
  pending.clear();
  if (detEngine?.worker && detEngine.used) {
    terminate(detEngine.worker);
    detEngine = null;
  }
  if (detDecoder?.used) {
    terminate(detDecoder.worker);
    detDecoder = null;
  }
}

/**
 * After an answer: the workers that gave it are let go, which gives their
 * memory back (hundreds of MB after a long file), and fresh ones start, ready
 * for the next file. The worker still busy for that answer (the one sending
 * the preview's samples of an MP3: the decoder where there is one) is
 * terminated once `busy` settles; the next file does not wait for it.
 */
export function releaseEngine(busy = null) {
  const engine = detEngine?.worker && detEngine.used ? detEngine : null;
  const decoder = detDecoder?.used ? detDecoder : null;
  if (!engine && !decoder) return;
  if (engine) detEngine = null;
  if (decoder) detDecoder = null;
  const holder = decoder ?? engine;
  // Not before the answer is on screen: ending a worker that held an hour's samples, and
  // the next worker's start, held chromium's page for 30 to 45 ms more in the task that
  // shows the answer (its style and layout took four to ten times as long meanwhile).
  nextFrame().then(() => {
    for (const handle of [engine, decoder]) {
      if (!handle) continue;
      if (busy && handle === holder) busy.finally(() => terminate(handle.worker));
      else terminate(handle.worker);
    }
    ensureEngine();
  });
}
