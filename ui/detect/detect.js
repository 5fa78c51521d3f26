// Tempo detection in the Tempo tool: file intake by drop and picker, decoding,
// the mono mix and peaks, the request to the analysis engine (hosted by
// engine-host.js; MP3 files it decodes itself, see mp3.js), and the result panel.
import { S, persist } from '../shell/state.js';
import { stat } from '../shell/stats.js';
import { clampBpm } from '../shell/format.js';
import { byId, renderAllNow, setCopyableText } from '../shell/controls.js';
import { addStop, registerTool } from '../shell/registry.js';
import { fontsUnder, warmFonts } from '../shell/fonts.js';
import { whenIdle } from '../shell/idle.js';
import { audio } from '../sound/audio.js';
import { detection } from './result.js';
import { ensureDecoder, ensureEngine, releaseEngine, stopEngine } from './engine-host.js';
import { detectionClock, nextFrame } from './timing.js';
import { bindWave, drawWave, stopPreview } from './wave.js';
import { WAVE_HEAD_BYTES, isWave, readWavFrames, wavLayout, wavMixer } from './wav.js';
import { MPEG_HEAD_BYTES, isMpegAudio } from './mp3.js';
import { analyseInWorker } from './worker-file.js';
import { previewBuilder, wholePreview } from './preview-audio.js';
import {
  MIN_DURATION_S, PEAK_COLUMNS, TOO_SHORT_ERROR, channelMixer, confidenceView, mixColumns, noteLine,
  rescaleButtons, rescaledTempo, roundTempo, tempoCopy, tempoText,
} from './model.js';

const APPLIED_MS = 900;
const SUPERSEDED = 'superseded';
const IDLE_NOTE = 'WAV, AIFF, MP3, FLAC · analysed on your device, nothing is uploaded';

/** Grows at every cancellation; a run whose number is no longer current stops silently. */
let detRun = 0;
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

/** Supersedes the analysis under way: its run stops silently after its current wait. */
export function cancelDetection() {
  detRun++;
  stopEngine(SUPERSEDED);
}

/**
 * The context that decodes files: an offline one, which needs no audio device
 * (making the shared context may hold the page's thread for a long moment,
 * and its rate is the device's). Files at 44.1 kHz, the usual rate, reach
 * the engine with their own samples, as in the command-line tool.
 */
let decoder = null;
const DECODE_RATE_HZ = 44100;

function decodingContext() {
  if (!decoder) {
    try {
      decoder = new OfflineAudioContext(1, 1, DECODE_RATE_HZ);
    } catch {
      decoder = audio();
    }
  }
  return decoder;
}

function decode(bytes) {
  // Older engines only call back; newer ones also return a promise.
  return new Promise((resolve, reject) => {
    const pending = decodingContext().decodeAudioData(bytes, resolve, reject);
    pending?.then?.(resolve, reject);
  });
}

/**
 * The file's audio: {length, sampleRate, duration, mix, buffer}, `mix` as
 * mixColumns takes it. A plain WAV is read by the page itself: its mono mix
 * comes straight from the file's bytes, and `buffer` (for the preview) is
 * null until wavPreview makes it; any other file is decoded by the platform,
 * whose failure is told in `refusal`'s words where the worker's MP3 decoder
 * has already refused the file.
 */
async function decodeFile(bytes, refusal) {
  const layout = wavLayout(bytes);
  if (layout && layout.frames > 0) {
    return {
      length: layout.frames, sampleRate: layout.sampleRate, duration: layout.frames / layout.sampleRate,
      mix: wavMixer(bytes, layout), buffer: null, wav: { bytes, layout },
    };
  }
  let buffer;
  try {
    buffer = await decode(bytes);
  } catch (failure) {
    throw refusal ? new Error(refusal) : failure;
  }
  return {
    length: buffer.length, sampleRate: buffer.sampleRate, duration: buffer.duration,
    mix: channelMixer(channelsOf(buffer)), buffer,
  };
}

/**
 * The preview's audio of a WAV, filled in slices: made while the engine works,
 * so that neither its making nor its filling delays the answer. Null when it
 * was no longer wanted (`wanted()` false) before it was full.
 */
async function wavPreview({ bytes, layout }, wanted) {
  const builder = previewBuilder({ channels: layout.channels, length: layout.frames, sampleRate: layout.sampleRate });
  const step = Math.ceil(layout.frames / PEAK_COLUMNS);
  const slice = Array.from({ length: layout.channels }, () => new Float32Array(step));
  const read = (k) => {
    const from = k * step;
    const to = Math.min(layout.frames, from + step);
    const pieces = slice.map((c) => c.subarray(0, to - from));
    readWavFrames(bytes, layout, pieces, from, to, 0);
    builder.write(pieces, from);
  };
  try {
    return (await inSlices(Math.ceil(layout.frames / step), read, wanted)) ? builder.full() : null;
  } catch {
    // A part this web view will not make: its decoder makes the whole.
    return wholePreview(await decode(bytes));
  }
}

// Lets input and painting in between slices of work; unlike a timer it is not slowed down
// after a few nested calls.
const pageTurn = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = resolve;
  channel.port2.postMessage(null);
});

/** Longest slice of work between two turns of the page, ms: well under a frame's worth of waiting. */
const SLICE_MS = 12;

/**
 * work(0 … count − 1) in slices of at most about SLICE_MS, with a turn of the
 * page between them; false when the run was superseded meanwhile.
 */
async function inSlices(count, work, current) {
  let sliceStart = performance.now();
  for (let i = 0; i < count; i++) {
    work(i);
    if (performance.now() - sliceStart > SLICE_MS) {
      await pageTurn();
      if (!current()) return false;
      sliceStart = performance.now();
    }
  }
  return true;
}

function channelsOf(buffer) {
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  return channels;
}

/**
 * The mono mix and the peak envelope in one pass, column by column, in slices
 * that leave the page free to paint: an hour of audio takes seconds. Null when
 * the run was superseded meanwhile.
 */
async function mixAndPeaks(audioFile, current) {
  const mono = new Float32Array(audioFile.length);
  const peaks = new Float32Array(PEAK_COLUMNS);
  const mix = (c) => mixColumns(mono, peaks, audioFile.mix, c, c + 1);
  return (await inSlices(PEAK_COLUMNS, mix, current)) ? { mono, peaks } : null;
}

/**
 * The engine's answer for a file: {result, peaks, duration, buffer,
 * bufferReady, workerBusy?}; null when the run was superseded meanwhile. An
 * MP3 file, and a WAV where a second worker decodes beside the engine's, goes
 * as it is to that worker (an MP3 to the engine's own where there is no
 * second one; a worker reads the file itself: the page's thread held while a
 * long one was read, mixed or copied), and that worker stays busy with the
 * preview's samples until `workerBusy` settles; what its decoder refuses, and
 * every other file, is read and decoded here, mixed and sent as mono samples.
 * @param run {current(), clock, title, keepBuffer()}
 */
async function analyse(file, name, enginePending, run) {
  // The host's handover gives no File: only its whole bytes.
  const isFile = typeof Blob === 'function' && file instanceof Blob;
  let bytes = isFile ? null : await file.arrayBuffer();
  const head = bytes ?? await file.slice(0, Math.max(MPEG_HEAD_BYTES, WAVE_HEAD_BYTES)).arrayBuffer();
  if (!run.current()) return null;
  const mpeg = isMpegAudio(head, name);
  // A WAV goes to a worker only where one decodes beside the engine's; else the page reads it.
  const decoder = mpeg || isWave(head) ? await ensureDecoder() : null;
  const kind = mpeg ? 'mp3' : decoder ? 'wav' : null;
  if (!run.current()) return null;
  if (!kind) {
    bytes ??= await file.arrayBuffer();
    if (!run.current()) return null;
    run.clock.mark('read');
    return analyseDecoded(bytes, enginePending, run);
  }
  const engine = await enginePending;
  if (!engine.worker) bytes ??= await file.arrayBuffer();
  if (!run.current()) return null;
  run.clock.mark('read');
  const onDecoded = () => {
    run.clock.mark('decoded');
    run.clock.mark('mixed');
    detStatus(run.title, 'finding onsets…', false);
  };
  try {
    const analysis = await analyseInWorker(engine, decoder, { [kind]: bytes ?? file }, { onDecoded, wanted: run.keepBuffer });
    return { ...analysis, buffer: null, workerBusy: analysis.bufferReady };
  } catch (failure) {
    if (!failure.refused || !run.current()) throw failure;
    const undecoded = failure.undecoded ?? bytes ?? await file.arrayBuffer();
    if (!run.current()) return null;
    // A WAV the worker does not know is the platform's to read, and to explain.
    return analyseDecoded(undecoded, enginePending, run, kind === 'mp3' ? failure.message : undefined);
  }
}

/** analyse() for a file decoded on the page; `refusal` the worker's reason for not decoding it. */
async function analyseDecoded(bytes, enginePending, run, refusal) {
  // The platform's decoder can't be aborted: a superseded run just drops its output.
  const audioFile = await decodeFile(bytes, refusal);
  if (!run.current()) return null;
  run.clock.mark('decoded');
  if (audioFile.duration < MIN_DURATION_S) throw new Error(TOO_SHORT_ERROR);
  detStatus(run.title, 'finding onsets…', false);
  // Let the new status paint before the mix and the peaks.
  await nextFrame();
  if (!run.current()) return null;
  // Before the request: sending hands the samples' storage to the worker.
  const mixed = await mixAndPeaks(audioFile, run.current);
  if (!run.current()) return null;
  run.clock.mark('mixed');
  const engine = await enginePending;
  if (!run.current()) return null;
  run.clock.mark('engineReady');
  const { sampleRate, duration } = audioFile;
  const answer = engine.run({ samples: mixed.mono, sampleRate, duration }, { transfer: [mixed.mono.buffer] });
  // A failure is taken when the answer is awaited below, not reported meanwhile.
  answer.catch(() => {});
  // The answer does not wait for a WAV's preview buffer: it is filled while the engine works
  // and, if need be, after the answer, for as long as that answer is the one shown.
  const whole = audioFile.buffer ? wholePreview(audioFile.buffer) : null;
  const bufferReady = whole ? Promise.resolve(whole) : wavPreview(audioFile.wav, run.keepBuffer).catch(() => null);
  const reply = await answer;
  return { result: reply.result, peaks: mixed.peaks, duration, buffer: whole, bufferReady };
}

/** Analyses one dropped or picked file and shows its tempo. */
export async function detectFromFile(file) {
  cancelDetection();
  const run = detRun;
  const current = () => run === detRun;
  const clock = detectionClock();
  const name = file.name ?? '';
  stopPreview();
  const drop = byId('t-drop');
  drop.classList.add('busy');
  const title = 'Analysing ' + name;
  detStatus(title, 'decoding…', false);
  // The worker starts (and compiles the engine) while the file is read and decoded.
  const enginePending = ensureEngine();
  let shown = null;
  const keepBuffer = () => current() || (shown !== null && detection.det === shown);
  try {
    const analysis = await analyse(file, name, enginePending, { current, clock, title, keepBuffer });
    if (!analysis || !current()) return;
    clock.mark('answered');
    // Its memory goes back now (or once it has sent the preview's samples), and a fresh worker
    // gets ready for the next file.
    releaseEngine(analysis.workerBusy);
    const { result, peaks, duration, buffer, bufferReady } = analysis;
    shown = {
      name, buffer, bufferReady, peaks, duration,
      bpm: result.bpm, offset: result.beatOffset, downbeat: result.downbeat, confidence: result.confidence,
      snapped: result.snapped ?? null, alternatives: result.alternatives ?? [],
    };
    detection.det = shown;
    bufferReady.then((ready) => {
      shown.buffer = ready;
    });
    stat('detect-bpm');
    byId('t-detect').classList.add('hasresult');
    detIdle();
    renderDetect();
    clock.mark('shown');
    console.info('tolvane: detected', tempoText(result.bpm), 'BPM in', name);
    console.info('tolvane: detection times', JSON.stringify({ ...clock.finish(), seconds: duration }));
    // The preview's buffer may still be filling: what that costs after the answer.
    const previewClock = detectionClock();
    bufferReady.then(() => {
      previewClock.mark('previewReady');
      console.info('tolvane: preview times', JSON.stringify(previewClock.finish()));
    });
  } catch (e) {
    if (!current()) return;
    releaseEngine();
    // An earlier result stays on screen and usable.
    detStatus('Could not analyse ' + name, e?.message || 'Unsupported file', true);
  } finally {
    clock.finish();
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

const carriesAddresses = (dt) => Boolean(dt) && [...(dt.types ?? [])].includes('text/uri-list');

async function detectHostDrop() {
  const handed = await hostDroppedFile();
  if (handed) detectFromFile(handed);
}

function onDrop(e) {
  const dt = e.dataTransfer;
  const file = dt?.files?.[0];
  if (file) detectFromFile(file);
  else if (carriesAddresses(dt)) detectHostDrop();
}

/**
 * How long a drop on the file input waits for the input to take its files
 * (the web view fills it at once) before the host is asked for them instead.
 */
const INPUT_DROP_WAIT_MS = 300;

// Gives an idle page up to this long before the engine's start goes ahead anyway.
const WARM_IDLE_TIMEOUT_MS = 1000;

/**
 * Starts the engine (its worker compiles and warms up) once the Tempo tool is
 * on screen, after the page has loaded and when it is idle, so that the first
 * file does not wait for it. Making the worker costs the page's thread
 * little; the start keeps its own time limit and its inline fallback.
 */
function warmEngineWhenShown(panel) {
  const section = panel.closest('section.tab');
  const shown = () => !section || section.classList.contains('active');
  let observer = null;
  let fontsWarmed = false;
  const warm = () => {
    if (!shown()) return;
    observer?.disconnect();
    ensureEngine();
    // The result panel's fonts, so that the first answer shows without looking them up.
    if (!fontsWarmed) {
      fontsWarmed = true;
      const result = byId('t-result');
      if (result) warmFonts(fontsUnder(result, 'Medium High Low 0123456789.% → — ·'));
    }
  };
  const warmWhenIdle = () => whenIdle(warm, WARM_IDLE_TIMEOUT_MS);
  const start = () => {
    if (section && !shown()) {
      observer = new MutationObserver(() => shown() && warmWhenIdle());
      observer.observe(section, { attributes: true, attributeFilter: ['class'] });
    }
    warmWhenIdle();
  };
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
}

function bindDetect() {
  const drop = byId('t-drop');
  const input = byId('t-file');
  if (!drop || !input) return;
  // The desktop host's web view keeps files dropped from other applications
  // out of the drop event, but hands them to a file input they land on, and
  // reads them there far faster than the host can serve them: the picker's
  // input lies over the zone, unseen, and takes such drops itself.
  const inputTakesDrops = Boolean(window.webkit?.messageHandlers?.tolvaneDrop);
  if (inputTakesDrops) {
    input.hidden = false;
    input.tabIndex = -1;
    input.setAttribute('aria-hidden', 'true');
    input.classList.add('dropinput');
    drop.append(input);
  }
  const forInput = (e) => inputTakesDrops && e.target === input;
  let inputDropWait = 0;
  const over = (e) => {
    e.stopPropagation();
    drop.classList.add('over');
    // Accepting the drag here would keep the drop from the input.
    if (forInput(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  };
  drop.addEventListener('dragenter', over);
  drop.addEventListener('dragover', over);
  for (const type of ['dragleave', 'dragend']) drop.addEventListener(type, () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.stopPropagation();
    drop.classList.remove('over');
    if (!forInput(e)) {
      e.preventDefault();
      onDrop(e);
    } else if (carriesAddresses(e.dataTransfer)) {
      clearTimeout(inputDropWait);
      inputDropWait = setTimeout(detectHostDrop, INPUT_DROP_WAIT_MS);
    }
  });
  // A file dropped beside the zone must not make the web view open it.
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault());

  drop.addEventListener('click', (e) => {
    // A click on the input opens its chooser by itself.
    if (e.target !== input) input.click();
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    input.click();
  });
  input.addEventListener('change', () => {
    clearTimeout(inputDropWait);
    const file = input.files?.[0];
    // Cleared at once, so picking the same file again is a new change.
    input.value = '';
    if (file) detectFromFile(file);
  });

  warmEngineWhenShown(drop);

  byId('t-half')?.addEventListener('click', () => rescaleDetected(0.5));
  byId('t-double')?.addEventListener('click', () => rescaleDetected(2));
  byId('t-use')?.addEventListener('click', useDetected);
  bindWave();
}

// Not under "tempo": that key's bind belongs to the Tempo tool itself.
registerTool({ key: 'detect', bind: bindDetect });
addStop('tempo', stopPreview);
