// Hosting of the analysis engine: the bpm-worker block run as a worker, proved
// alive by a ping, or run inline on the page's thread where workers are refused.
// The detection flow asks for an engine, runs requests on it and stops it when
// a newer file supersedes the analysis.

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
/** Rejects the worker request in flight. */
let detPending = null;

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
    if (reply?.refused) {
      failure.refused = true;
      failure.undecoded = reply.undecoded ?? null;
    }
    reject(failure);
  }
  return true;
}

function workerEngine(worker) {
  return {
    worker,
    used: false,
    run(request, { transfer = [], onProgress } = {}) {
      this.used = true;
      return new Promise((resolve, reject) => {
        detPending = reject;
        worker.onmessage = (e) => {
          if (settleReply(e.data, resolve, reject, onProgress)) detPending = null;
        };
        worker.onerror = (e) => {
          e.preventDefault?.();
          detPending = null;
          reject(new Error('Analysis failed'));
        };
        // The samples or the file are handed over, not copied: megabytes per file.
        worker.postMessage(request, transfer);
      });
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

/**
 * The engine for the next request. A worker is proved alive by a ping before
 * any samples are handed to it (a failure after the hand-over would need a
 * second decode); one that can't be made, raises an error first or stays
 * silent for 3 s (of time in which the page's thread was free) is replaced by
 * the inline engine, silently. Started before
 * the file is read, the worker compiles the engine and warms it up while the
 * file is decoded, so the real analysis does not pay the cold start.
 */
export function ensureEngine() {
  if (detEngine) return Promise.resolve(detEngine);
  if (engineStart) return engineStart;
  const start = new Promise((resolve) => {
    let worker = null;
    let timer = 0;
    let settled = false;
    const settle = (engine) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      detEngine = engine;
      resolve(engine);
    };
    const fallBack = () => {
      if (settled) return;
      terminate(worker);
      settle(inlineEngine());
    };
    try {
      const source = workerSource();
      if (!source) throw new Error('no engine block');
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      try {
        worker = new Worker(url);
      } finally {
        URL.revokeObjectURL(url);
      }
    } catch {
      fallBack();
      return;
    }
    let waitedMs = 0;
    let stepStart = performance.now();
    const step = () => {
      const now = performance.now();
      waitedMs += Math.min(now - stepStart, START_STEP_LIMIT_MS);
      stepStart = now;
      if (waitedMs >= ENGINE_START_MS) fallBack();
      else timer = setTimeout(step, Math.min(START_STEP_MS, ENGINE_START_MS - waitedMs));
    };
    timer = setTimeout(step, START_STEP_MS);
    worker.onerror = (e) => {
      e.preventDefault?.();
      fallBack();
    };
    worker.onmessage = () => settle(workerEngine(worker));
    worker.postMessage({ ping: true });
  });
  // The executor may have settled already (no worker at all): clear only this start.
  engineStart = start;
  start.then(() => {
    if (engineStart === start) engineStart = null;
  });
  return start;
}

/**
 * Stops the analysis under way: its pending request fails with `reason`, and
 * a worker that has had a request is terminated (it answers in order, so a new
 * file would wait behind the old one); the next request gets a fresh worker.
 * An unused worker stays ready, and an inline engine stays.
 */
export function stopEngine(reason) {
  if (detPending) {
    const reject = detPending;
    detPending = null;
    reject(new Error(reason));
  }
  if (detEngine?.worker && detEngine.used) {
    terminate(detEngine.worker);
    detEngine = null;
  }
}

/**
 * After an answer: the worker that gave it is let go, which gives its memory
 * back (hundreds of MB after a long file), and a fresh one starts and warms up,
 * ready for the next file. A worker still busy for that answer (the preview's
 * samples of an MP3) is terminated once `busy` settles; the next file does not
 * wait for it.
 */
export function releaseEngine(busy = null) {
  if (!detEngine?.worker || !detEngine.used) return;
  const { worker } = detEngine;
  detEngine = null;
  if (busy) busy.finally(() => terminate(worker));
  else terminate(worker);
  ensureEngine();
}
