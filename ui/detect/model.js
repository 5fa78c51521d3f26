// DOM-free pieces of tempo detection: the signal reductions made before the
// engine is asked, and the texts and grid the result view is drawn from.
import { BPM_MAX, BPM_MIN, f1 } from '../shell/format.js';

/** Columns of the kept peak envelope: the waveform never reads the samples. */
export const PEAK_COLUMNS = 1600;
/** The engine needs 1.2 s of signal; shorter files are refused before asking it. */
export const MIN_DURATION_S = 1.2;
export const TOO_SHORT_ERROR = 'File is too short to detect a tempo';
export const HIGH_CONFIDENCE = 0.7;
export const MID_CONFIDENCE = 0.45;
/** Least spacing, in CSS px, at which grid lines stay apart. */
export const GRID_MIN_SPACING_PX = 5;
/** A click on the waveform starts no later than this before the end, s. */
export const PREVIEW_END_GUARD_S = 0.2;

/**
 * Mono mix of decoded channels (arrays of equal length): the channel average,
 * or a copy of the only channel. Always a new array, because the caller
 * transfers its storage to a worker while the decoded buffer stays in use.
 * [[1, 0.5], [0, -0.5]] → [0.5, 0].
 */
export function monoMix(channels) {
  const out = new Float32Array(channels.length ? channels[0].length : 0);
  mixInto(out, channels, 0, out.length);
  return out;
}

/** Mixes samples from … to − 1 of the channels into `out` (see monoMix). */
function mixInto(out, channels, from, to) {
  if (channels.length === 2) {
    // The usual case, in one pass.
    const [left, right] = channels;
    for (let i = from; i < to; i++) out[i] = (left[i] + right[i]) / 2;
    return;
  }
  out.fill(0, from, to);
  for (const ch of channels) {
    for (let i = from; i < to; i++) out[i] += ch[i];
  }
  if (channels.length > 1) {
    const scale = 1 / channels.length;
    for (let i = from; i < to; i++) out[i] *= scale;
  }
}

/**
 * Largest absolute sample per column: column c covers samples
 * floor(c·step) … min(n, floor((c+1)·step)) − 1 with step = n / cols; an
 * empty column (fewer samples than columns) is 0.
 * [1, −3, 2, 0.5] in 2 columns → [3, 2].
 */
export function peakEnvelope(mono, cols) {
  const peaks = new Float32Array(cols);
  peaksInto(peaks, mono, 0, cols);
  return peaks;
}

/** Samples of column c of `cols` over n samples: [from, to). 4 samples, 2 columns, c = 1 → [2, 4). */
function columnSpan(c, cols, n) {
  const step = n / cols;
  return [Math.min(n, Math.floor(c * step)), Math.min(n, Math.floor((c + 1) * step))];
}

/** The mixer of decoded channels for mixColumns: mix(mono, from, to) mixes those samples (see monoMix). */
export function channelMixer(channels) {
  return (mono, from, to) => mixInto(mono, channels, from, to);
}

/**
 * The mono mix and peakEnvelope for columns fromCol … toCol − 1 only, into
 * `mono` and `peaks` (peaks.length columns), the samples mixed by
 * mix(mono, from, to): a long file is mixed a few columns at a time, and all
 * columns in any grouping give what the two whole passes give.
 */
export function mixColumns(mono, peaks, mix, fromCol, toCol) {
  const from = columnSpan(fromCol, peaks.length, mono.length)[0];
  const to = columnSpan(toCol - 1, peaks.length, mono.length)[1];
  mix(mono, from, to);
  peaksInto(peaks, mono, fromCol, toCol);
}

/** Peaks of columns fromCol … toCol − 1 (of peaks.length) into `peaks` (see peakEnvelope). */
function peaksInto(peaks, mono, fromCol, toCol) {
  for (let c = fromCol; c < toCol; c++) {
    const [from, to] = columnSpan(c, peaks.length, mono.length);
    let peak = 0;
    for (let i = from; i < to; i++) {
      const a = Math.abs(mono[i]);
      if (a > peak) peak = a;
    }
    peaks[c] = peak;
  }
}

/**
 * Folds samples start … start + piece.length − 1 of a signal of `total`
 * samples into `peaks` (zeros at first), as peakEnvelope would count them: a
 * signal that only ever exists in pieces, in any order, gets its envelope.
 * Pieces [1, −3] at 0 and [2, 0.5] at 2 of 4 samples in 2 columns → [3, 2].
 */
export function foldPeaks(peaks, total, piece, start) {
  const cols = peaks.length;
  const end = start + piece.length;
  // The column holding `start`, or the one before it where floating point rounds down.
  let c = Math.max(0, Math.floor((start * cols) / total) - 1);
  for (; c < cols; c++) {
    const [from, to] = columnSpan(c, cols, total);
    if (from >= end) break;
    let peak = peaks[c];
    for (let i = Math.max(from, start); i < Math.min(to, end); i++) {
      const a = Math.abs(piece[i - start]);
      if (a > peak) peak = a;
    }
    peaks[c] = peak;
  }
}

/** A tempo rounded to 0.01 BPM, halves upward: 127.504 → 127.5. */
export const roundTempo = (bpm) => Math.round(bpm * 100) / 100;

/** The detected number: whole without decimals, else two (127.5 → "127.50", 128 → "128"). */
export function tempoText(bpm) {
  const shown = roundTempo(bpm);
  return Number.isInteger(shown) ? String(shown) : shown.toFixed(2);
}

/** Clipboard form of the shown tempo, shortest decimal: 127.5 → "127.5". */
export const tempoCopy = (bpm) => String(roundTempo(bpm));

/** Where ÷2 and ×2 lead: whole when whole at 0.01, else one decimal (63.75 → "63.8"). */
export function rescaleLabel(bpm) {
  return Number.isInteger(roundTempo(bpm)) ? String(roundTempo(bpm)) : f1(bpm);
}

/**
 * Texts and states of the halving and doubling buttons; an octave error is
 * the method's main weakness, so each button says where it leads.
 * 127.5 → "÷2 → 63.8" and "×2 → 255"; 210 → ×2 disabled.
 */
export function rescaleButtons(bpm) {
  const half = bpm / 2;
  const double = bpm * 2;
  const halfOk = half >= BPM_MIN;
  const doubleOk = double <= BPM_MAX;
  return {
    half: { text: halfOk ? '÷2 → ' + rescaleLabel(half) : '÷2', disabled: !halfOk },
    double: { text: doubleOk ? '×2 → ' + rescaleLabel(double) : '×2', disabled: !doubleOk },
  };
}

/** The tempo after halving or doubling, or null where it leaves 20…400 BPM. */
export function rescaledTempo(bpm, factor) {
  const next = bpm * factor;
  return next < BPM_MIN || next > BPM_MAX ? null : next;
}

/**
 * Confidence bar and line; the word follows the unrounded value, so 0.449
 * reads "Low · 45%" while its percentage rounds up.
 */
export function confidenceView(confidence) {
  const percent = Math.round(confidence * 100);
  let word = 'Low';
  let cls = 'low';
  if (confidence >= HIGH_CONFIDENCE) {
    word = 'High';
    cls = '';
  } else if (confidence >= MID_CONFIDENCE) {
    word = 'Medium';
    cls = 'mid';
  }
  return { percent, cls, text: `${word} · ${percent}%` };
}

/** The caption under a result: name and length, then what the user should know. */
export function noteLine({ name, duration, snapped, confidence, alternatives }) {
  const pieces = [`${name} · ${f1(duration)} s`];
  if (snapped) pieces.push(`file length fits exactly ${snapped.bars} bars — tempo snapped to the loop`);
  if (confidence < HIGH_CONFIDENCE) pieces.push('check the grid against the waveform; ÷2 and ×2 fix octave mistakes');
  if (alternatives && alternatives.length) pieces.push(`also plausible: ${alternatives.map(String).join(', ')} BPM`);
  return pieces.join(' · ');
}

/**
 * Grid lines over a waveform `widthPx` wide: every beat while beats stay
 * GRID_MIN_SPACING_PX apart, else bar lines only while bars do, else none.
 * Beat 0 lies at offsetS; bars start on beats ≡ downbeat (mod 4), counted
 * backwards too. 30 s at 120 BPM on 800 px: beats 13.3 px apart, all drawn.
 * @returns {{mode: 'beats'|'bars'|'none', lines: {beat: number, x: number, bar: boolean}[]}}
 */
export function gridLines({ bpm, offsetS, downbeat, durationS, widthPx }) {
  if (!(bpm > 0 && durationS > 0 && widthPx > 0)) return { mode: 'none', lines: [] };
  const periodS = 60 / bpm;
  const beatPx = (periodS / durationS) * widthPx;
  let mode = 'none';
  if (beatPx >= GRID_MIN_SPACING_PX) mode = 'beats';
  else if (4 * beatPx >= GRID_MIN_SPACING_PX) mode = 'bars';
  const lines = [];
  if (mode === 'none') return { mode, lines };
  for (let b = Math.ceil(-offsetS / periodS); ; b++) {
    const t = offsetS + b * periodS;
    if (t > durationS) break;
    if (t < 0) continue;
    const bar = (((b - downbeat) % 4) + 4) % 4 === 0;
    if (mode === 'bars' && !bar) continue;
    lines.push({ beat: b, x: (t / durationS) * widthPx, bar });
  }
  return { mode, lines };
}

/** Where a click at xPx on a waveform widthPx wide starts the preview, s. */
export function clickStartS(xPx, widthPx, durationS) {
  const from = (xPx / widthPx) * durationS;
  return Math.min(Math.max(0, from), Math.max(0, durationS - PREVIEW_END_GUARD_S));
}
