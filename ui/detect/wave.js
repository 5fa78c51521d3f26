// The analysed file's waveform with its beat grid, and the preview that plays
// it with a moving playhead. Drawn only from the kept peaks, never the samples.
import { audio } from '../sound/audio.js';
import { stat } from '../shell/stats.js';
import { byId } from '../shell/controls.js';
import { detection } from './result.js';
import { PEAK_COLUMNS, clickStartS, gridLines } from './model.js';
import { schedulePreview } from './preview-audio.js';

const PREVIEW_GAIN = 0.9;
// Short enough not to be heard as a fade, long enough that no step in the wave clicks.
const PREVIEW_FADE_S = 0.012;
const START_LEAD_S = 0.1;
const STOP_MARGIN_S = 0.005;
const WAVE_MARGIN_PX = 2;
// A silent stretch still shows as a thin line.
const MIN_HALF_HEIGHT_PX = 0.7;

const COLOURS = {
  wave: 'rgba(38,34,28,0.38)',
  beat: 'rgba(235,163,61,0.5)',
  bar: 'rgba(120,102,153,0.85)',
  playhead: 'rgba(173,36,33,0.9)',
};

/** @type {{sources: AudioBufferSourceNode[], gain: GainNode, t0: number, from: number, raf: number} | null} */
let pv = null;
/** A preview asked for before its buffer was full: it starts once the buffer is, unless stopped first. */
let waiting = false;
/** Grows at every stop: a waiting start goes ahead only if nothing stopped it meanwhile. */
let previewAsks = 0;

/** Redraws the waveform and grid, with a playhead at `playheadS` when given. */
export function drawWave(playheadS) {
  const det = detection.det;
  const canvas = byId('t-wave');
  if (!det || !canvas) return;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (!w) return;
  const dpr = window.devicePixelRatio || 1;
  // Resizing the backing store clears it and costs an allocation: only on width changes.
  if (canvas.width !== Math.round(w * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);

  const mid = h / 2;
  const scale = h / 2 - WAVE_MARGIN_PX;
  g.fillStyle = COLOURS.wave;
  for (let px = 0; px < w; px++) {
    const c = Math.min(PEAK_COLUMNS - 1, Math.floor((px / w) * PEAK_COLUMNS));
    const a = Math.max(MIN_HALF_HEIGHT_PX, det.peaks[c] * scale);
    g.fillRect(px, mid - a, 1, 2 * a);
  }

  const grid = gridLines({ bpm: det.bpm, offsetS: det.offset, downbeat: det.downbeat, durationS: det.duration, widthPx: w });
  for (const line of grid.lines) {
    if (line.bar) {
      g.fillStyle = COLOURS.bar;
      g.fillRect(line.x, 0, 1.4, h);
    } else {
      g.fillStyle = COLOURS.beat;
      g.fillRect(line.x, h * 0.18, 1, h * 0.64);
    }
  }

  if (playheadS !== undefined) {
    g.fillStyle = COLOURS.playhead;
    g.fillRect((playheadS / det.duration) * w, 0, 1.5, h);
  }
}

function setPlayLabel(playing) {
  const btn = byId('t-play');
  if (btn) btn.textContent = playing ? '■ Stop' : '▶ Preview';
}

/** Stops the preview if one runs; safe to call at any time. */
export function stopPreview() {
  previewAsks++;
  if (waiting) {
    waiting = false;
    setPlayLabel(false);
  }
  if (!pv) return;
  const { sources, gain, raf } = pv;
  cancelAnimationFrame(raf);
  const now = gain.context.currentTime;
  try {
    gain.gain.cancelScheduledValues(now);
    gain.gain.setValueAtTime(gain.gain.value, now);
    gain.gain.linearRampToValueAtTime(0, now + PREVIEW_FADE_S);
  } catch {
    // A closed context plays nothing anyway.
  }
  for (const src of sources) {
    try {
      src.stop(now + PREVIEW_FADE_S + STOP_MARGIN_S);
    } catch {
      // A source that already ended cannot be scheduled: it is silent anyway.
    }
  }
  pv = null;
  setPlayLabel(false);
  if (detection.det) drawWave();
}

/** Plays the analysed file from `fromS` seconds. */
export function startPreview(fromS) {
  stopPreview();
  const det = detection.det;
  if (!det) return;
  if (!det.buffer) {
    // Shown before its buffer was full: the button answers at once, the sound once the buffer is full.
    const ask = previewAsks;
    waiting = true;
    setPlayLabel(true);
    det.bufferReady.then((buffer) => {
      if (ask !== previewAsks) return;
      waiting = false;
      if (buffer) startPreview(fromS);
      else setPlayLabel(false);
    });
    return;
  }
  stat('preview-detected-bpm');
  let ctx;
  try {
    ctx = audio();
  } catch (e) {
    console.warn('audio:', e);
    return;
  }
  const gain = ctx.createGain();
  const t0 = ctx.currentTime + START_LEAD_S;
  const sources = schedulePreview(ctx, det.buffer, gain, t0, fromS);
  const last = sources.at(-1);
  if (!last) return;
  // Starting mid-wave is as much a step as stopping: fade in from the first sample.
  gain.gain.setValueAtTime(0, t0);
  gain.gain.linearRampToValueAtTime(PREVIEW_GAIN, t0 + PREVIEW_FADE_S);
  gain.connect(ctx.destination);
  const record = { sources, gain, t0, from: fromS, raf: 0 };
  pv = record;
  // A late end of an older preview must not stop a newer one.
  last.onended = () => {
    if (pv === record) stopPreview();
  };
  setPlayLabel(true);
  const frame = () => {
    if (pv !== record) return;
    drawWave(Math.min(det.duration, fromS + (ctx.currentTime - t0)));
    record.raf = requestAnimationFrame(frame);
  };
  frame();
}

export const previewRunning = () => pv !== null || waiting;

/** Play button, clicks on the waveform and redraws on resize; bound once. */
export function bindWave() {
  byId('t-play')?.addEventListener('click', () => {
    if (previewRunning()) stopPreview();
    else startPreview(0);
  });
  const canvas = byId('t-wave');
  canvas?.addEventListener('click', (e) => {
    const det = detection.det;
    if (!det) return;
    const box = canvas.getBoundingClientRect();
    startPreview(clickStartS(e.clientX - box.left, box.width, det.duration));
  });
  // During a preview the playhead loop redraws every frame at the new size.
  const redraw = () => {
    if (detection.det && !pv) drawWave();
  };
  window.addEventListener('resize', redraw);
  // A result that arrived while the Tempo tool was hidden could not be drawn
  // then; the canvas getting its width back is the moment to draw it.
  if (canvas && typeof ResizeObserver === 'function') new ResizeObserver(redraw).observe(canvas);
}
