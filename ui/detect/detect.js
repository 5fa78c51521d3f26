// Tempo detection in the Tempo tool: file intake by drop and picker, decoding
// with the shared audio context, the analysis engine in a worker (or inline
// where workers are refused), and the result panel.
import { S, persist } from '../shell/state.js';
import { stat } from '../shell/stats.js';
import { clampBpm } from '../shell/format.js';
import { byId, renderAllNow, setCopyableText } from '../shell/controls.js';
import { addStop, registerTool } from '../shell/registry.js';
import { audio } from '../sound/audio.js';
import { detection } from './result.js';
import { bindWave, drawWave, stopPreview } from './wave.js';
import {
  MIN_DURATION_S, PEAK_COLUMNS, confidenceView, monoMix, noteLine, peakEnvelope,
  rescaleButtons, rescaledTempo, roundTempo, tempoCopy, tempoText,
} from './model.js';

const ENGINE_START_MS = 3000;
const APPLIED_MS = 900;
const SUPERSEDED = 'superseded';
const IDLE_NOTE = 'WAV, AIFF, MP3, FLAC · analysed on your device, nothing is uploaded';

/** Engine handle: {worker?, run(request) → Promise<result>}. */
let detEngine = null;
/** The engine start under way, shared by every run that asks meanwhile. */
let engineStart = null;
/** Grows at every cancellation; a run whose number is no longer current stops silently. */
let detRun = 0;
/** Rejects the worker request in flight. */
let detPending = null;
let appliedTimer = 0;

/** Title and note of the drop zone; the note in the error style when isError. */
export function detStatus(title, note, isError) {
  byId('t-droptitle').textContent = title;
  const noteEl = byId('t-dropnote');
  noteEl.textContent = note;
  noteEl.classList.toggle('derr', Boolean(isError));
}

export function detIdle() {
  detStatus(detection.det ? 'Drop another file' : 'Drop an audio file here', IDLE_NOTE, false);
}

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
    run(request) {
      return new Promise((resolve, reject) => {
        if (startFailure) throw startFailure;
        if (typeof shim.onmessage !== 'function') throw new Error('The analysis engine is missing');
        shim.postMessage = (reply) => {
          if (reply && reply.ok) resolve(reply.result);
          else reject(new Error(reply?.error || 'Analysis failed'));
        };
        shim.onmessage({ data: request });
        // The engine answers before onmessage returns; silence would wait forever.
        reject(new Error('Analysis failed'));
      });
    },
  };
}

function workerEngine(worker) {
  return {
    worker,
    run(request) {
      return new Promise((resolve, reject) => {
        detPending = reject;
        worker.onmessage = (e) => {
          detPending = null;
          const reply = e.data;
          if (reply && reply.ok) resolve(reply.result);
          else reject(new Error(reply?.error || 'Analysis failed'));
        };
        worker.onerror = (e) => {
          e.preventDefault?.();
          detPending = null;
          reject(new Error('Analysis failed'));
        };
        // The samples are handed over, not copied: megabytes per file.
        worker.postMessage(request, [request.samples.buffer]);
      });
    },
  };
}

/**
 * The engine for the next request. A worker is proved alive by a ping before
 * any samples are handed to it (a failure after the hand-over would need a
 * second decode); one that can't be made, raises an error first or stays
 * silent for 3 s is replaced by the inline engine, silently. Started before
 * the file is read, the worker compiles the engine and warms it up (the
 * engine block does that on loading) while the file is decoded, so the real
 * analysis does not pay the cold start.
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
      try {
        worker?.terminate();
      } catch {
        // Gone already.
      }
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
    timer = setTimeout(fallBack, ENGINE_START_MS);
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
 * Supersedes the analysis under way. Ignoring its late answer is not enough:
 * a worker answers in order, so the new file would wait behind the old one;
 * the worker is terminated and the next request gets a fresh one.
 */
export function cancelDetection() {
  detRun++;
  if (detPending) {
    const reject = detPending;
    detPending = null;
    reject(new Error(SUPERSEDED));
  }
  if (detEngine?.worker) {
    try {
      detEngine.worker.terminate();
    } catch {
      // Terminating a dead worker changes nothing.
    }
    detEngine = null;
  }
}

function decode(ctx, bytes) {
  // Older engines only call back; newer ones also return a promise.
  return new Promise((resolve, reject) => {
    const pending = ctx.decodeAudioData(bytes, resolve, reject);
    pending?.then?.(resolve, reject);
  });
}

// A hidden window gets no animation frames: the timeout keeps the run going there.
const nextFrame = () => new Promise((resolve) => {
  requestAnimationFrame(() => setTimeout(resolve, 0));
  setTimeout(resolve, 50);
});

function channelsOf(buffer) {
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  return channels;
}

/** Analyses one dropped or picked file and shows its tempo. */
export async function detectFromFile(file) {
  cancelDetection();
  const run = detRun;
  const current = () => run === detRun;
  const name = file.name ?? '';
  stopPreview();
  const drop = byId('t-drop');
  drop.classList.add('busy');
  const title = 'Analysing ' + name;
  detStatus(title, 'decoding…', false);
  // The worker starts (and compiles the engine) while the file is read and decoded.
  const enginePending = ensureEngine();
  try {
    const reading = file.arrayBuffer();
    reading.catch(() => {}); // reported below, unless the context fails first
    // Made (the first time: a few hundred ms) while the file is read.
    const ctx = audio();
    const bytes = await reading;
    if (!current()) return;
    // The platform's decoder can't be aborted: a superseded run just drops its output.
    const buffer = await decode(ctx, bytes);
    if (!current()) return;
    if (buffer.duration < MIN_DURATION_S) throw new Error('File is too short to detect a tempo');
    detStatus(title, 'finding onsets…', false);
    // Let the new status paint before the mix and the peaks hold the thread.
    await nextFrame();
    if (!current()) return;
    const mono = monoMix(channelsOf(buffer));
    // Before the request: sending hands the samples' storage to the worker.
    const peaks = peakEnvelope(mono, PEAK_COLUMNS);
    const engine = await enginePending;
    if (!current()) return;
    const result = await engine.run({ samples: mono, sampleRate: buffer.sampleRate, duration: buffer.duration });
    if (!current()) return;
    detection.det = {
      name, buffer, peaks, duration: buffer.duration,
      bpm: result.bpm, offset: result.beatOffset, downbeat: result.downbeat, confidence: result.confidence,
      snapped: result.snapped ?? null, alternatives: result.alternatives ?? [],
    };
    stat('detect-bpm');
    byId('t-detect').classList.add('hasresult');
    detIdle();
    renderDetect();
    console.info('tolvane: detected', tempoText(result.bpm), 'BPM in', name);
  } catch (e) {
    if (!current()) return;
    // An earlier result stays on screen and usable.
    detStatus('Could not analyse ' + name, e?.message || 'Unsupported file', true);
  } finally {
    if (current()) drop.classList.remove('busy');
  }
}

/** Shows the kept result; nothing before the first one. */
export function renderDetect() {
  const det = detection.det;
  if (!det) return;
  setCopyableText(byId('t-det'), tempoText(det.bpm));
  byId('t-detbox').dataset.cv = tempoCopy(det.bpm);
  const conf = confidenceView(det.confidence);
  const bar = byId('t-confbar');
  bar.style.width = conf.percent + '%';
  bar.classList.toggle('mid', conf.cls === 'mid');
  bar.classList.toggle('low', conf.cls === 'low');
  byId('t-conftext').textContent = conf.text;
  byId('t-detnote').textContent = noteLine(det);
  const buttons = rescaleButtons(det.bpm);
  for (const [id, view] of [['t-half', buttons.half], ['t-double', buttons.double]]) {
    const btn = byId(id);
    btn.textContent = view.text;
    btn.disabled = view.disabled;
  }
  drawWave();
}

/** Halves (0.5) or doubles (2) the detected tempo, keeping beat 0 where it is. */
export function rescaleDetected(factor) {
  const det = detection.det;
  if (!det) return;
  const next = rescaledTempo(det.bpm, factor);
  if (next === null) return;
  stopPreview();
  det.bpm = next;
  // "The file is exactly N bars long" no longer describes the new tempo.
  det.snapped = null;
  renderDetect();
}

function useDetected() {
  const det = detection.det;
  if (!det) return;
  S.bpm = clampBpm(roundTempo(det.bpm));
  persist();
  renderAllNow();
  const btn = byId('t-use');
  btn.textContent = 'Applied';
  clearTimeout(appliedTimer);
  appliedTimer = setTimeout(() => {
    btn.textContent = 'Use this BPM';
  }, APPLIED_MS);
}

/**
 * A drop from the desktop's file manager into the Linux host carries no
 * files, only their addresses; on request the host gives an address from
 * which the page can read what was just dropped.
 */
async function hostDroppedFile() {
  const handler = window.webkit?.messageHandlers?.tolvaneDrop;
  if (!handler) return null;
  let files;
  try {
    files = await handler.postMessage(null);
  } catch {
    return null;
  }
  const first = Array.isArray(files) ? files[0] : null;
  if (!first || typeof first.name !== 'string') return null;
  if (typeof first.error === 'string' || typeof first.url !== 'string') {
    const message = first.error || 'Unsupported file';
    return { name: first.name, arrayBuffer: () => Promise.reject(new Error(message)) };
  }
  // The host streams the file from an address of its own scheme, valid once.
  return {
    name: first.name,
    async arrayBuffer() {
      const response = await fetch(first.url);
      if (!response.ok) throw new Error('Not a readable file');
      return response.arrayBuffer();
    },
  };
}

async function onDrop(e) {
  const dt = e.dataTransfer;
  const file = dt?.files?.[0];
  if (file) {
    detectFromFile(file);
    return;
  }
  if (dt && [...(dt.types ?? [])].includes('text/uri-list')) {
    const handed = await hostDroppedFile();
    if (handed) detectFromFile(handed);
  }
}

function bindDetect() {
  const drop = byId('t-drop');
  const input = byId('t-file');
  if (!drop || !input) return;
  const over = (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
  };
  drop.addEventListener('dragenter', over);
  drop.addEventListener('dragover', over);
  for (const type of ['dragleave', 'dragend']) drop.addEventListener(type, () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    drop.classList.remove('over');
    onDrop(e);
  });
  // A file dropped beside the zone must not make the web view open it.
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault());

  drop.addEventListener('click', () => input.click());
  drop.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    input.click();
  });
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    // Cleared at once, so picking the same file again is a new change.
    input.value = '';
    if (file) detectFromFile(file);
  });

  byId('t-half')?.addEventListener('click', () => rescaleDetected(0.5));
  byId('t-double')?.addEventListener('click', () => rescaleDetected(2));
  byId('t-use')?.addEventListener('click', useDetected);
  bindWave();
}

// Not under "tempo": that key's bind belongs to the Tempo tool itself.
registerTool({ key: 'detect', bind: bindDetect });
addStop('tempo', stopPreview);
