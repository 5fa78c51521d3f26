// Equal divisions of the octave and their comparison with 12-TET and with
// just intervals. DOM-free.
import { centsText, driftColor, f1, noteOfMidi } from '../../shell/format.js';

export const N_MIN = 1;
export const N_MAX = 53;
export const REF_MIN_HZ = 20;
export const REF_MAX_HZ = 2000;
/** The scale player's step. */
export const STEP_MS = 300;

const just = (num, den, name) => Object.freeze({ num, den, name, cents: 1200 * Math.log2(num / den) });

/** The reference intervals, ascending; cents = 1200 × log2(num/den), 5/4 → 386.31. */
export const JUST_INTERVALS = Object.freeze([
  just(1, 1, 'Unison'),
  just(16, 15, 'Minor second'),
  just(9, 8, 'Major second'),
  just(6, 5, 'Minor third'),
  just(5, 4, 'Major third'),
  just(4, 3, 'Perfect fourth'),
  just(45, 32, 'Tritone'),
  just(3, 2, 'Perfect fifth'),
  just(8, 5, 'Minor sixth'),
  just(5, 3, 'Major sixth'),
  just(7, 4, 'Harmonic seventh'),
  just(9, 5, 'Minor seventh'),
  just(15, 8, 'Major seventh'),
  just(2, 1, 'Octave'),
]);

/** The preset select's options after the placeholder, in menu order. */
export const PRESETS = Object.freeze([
  Object.freeze({ n: 12, text: '12 — standard tuning' }),
  Object.freeze({ n: 24, text: '24 — quarter tones' }),
  Object.freeze({ n: 19, text: '19 — near just thirds' }),
  Object.freeze({ n: 31, text: '31 — meantone-like' }),
  Object.freeze({ n: 10, text: '10 — decaphonic' }),
  Object.freeze({ n: 9, text: '9 — experimental' }),
  Object.freeze({ n: 7, text: '7 — Thai-like' }),
  Object.freeze({ n: 5, text: '5 — near slendro' }),
]);

/** N after a "−" (delta −1) or "+" (delta +1) press, held in 1..53: nextN(53, 1) = 53. */
export const nextN = (n, delta) => Math.min(N_MAX, Math.max(N_MIN, n + delta));

/** N of a preset option's value ("19"); null for the placeholder or anything else. */
export function parsePreset(value) {
  const n = Number(value);
  return PRESETS.some((p) => p.n === n) ? n : null;
}

/**
 * The 12-TET note nearest to step k of n above refHz, at concert pitch a4Hz.
 * The pitch is summed from the reference's pitch and k/n octaves, so steps on
 * the grid land on it exactly: nearest12(1, 24, 440, 440) is A#4 at -50 cents
 * (the half goes up), nearest12(0, 12, 432, 440) is A4 at -31.77.
 */
export function nearest12(k, n, refHz, a4Hz) {
  return noteOfMidi(69 + 12 * Math.log2(refHz / a4Hz) + (12 * k) / n);
}

/**
 * The nearest entry of JUST_INTERVALS to an interval in cents, and the
 * deviation from it. Walking upwards, only a strictly closer entry wins, so an
 * exact tie keeps the smaller interval: nearestJust(50) -> Unison, +50.
 */
export function nearestJust(cents) {
  let best = JUST_INTERVALS[0];
  for (const candidate of JUST_INTERVALS) {
    if (Math.abs(cents - candidate.cents) < Math.abs(cents - best.cents)) best = candidate;
  }
  return { interval: best, cents: cents - best.cents };
}

/**
 * Step k of n above refHz: ratio 2^(k/n), hz, cents above the reference, and
 * both comparisons. step(7, 12, 440, 440): 659.26 Hz, ×1.4983, 700 cents.
 */
export function scaleStep(k, n, refHz, a4Hz) {
  const ratio = 2 ** (k / n);
  const cents = (k * 1200) / n;
  return { k, ratio, hz: refHz * ratio, cents, near12: nearest12(k, n, refHz, a4Hz), nearJust: nearestJust(cents) };
}

/**
 * What the comparison cell shows for a step in mode "12tet" or "just": the
 * main text, the interval's name (just mode only), the signed drift and its
 * colour. 12-TET drifts are whole cents, just drifts have one decimal.
 */
export function comparison(step, mode) {
  if (mode === 'just') {
    const { interval, cents } = step.nearJust;
    return { main: `${interval.num}/${interval.den}`, name: interval.name, drift: centsText(cents, 1) + '¢', color: driftColor(cents) };
  }
  const { name, cents } = step.near12;
  return { main: name, name: null, drift: centsText(cents) + '¢', color: driftColor(cents) };
}

/** The header tiles' texts and copy texts for n divisions: n = 12 → 12-TET, 100.0 ¢, ×1.05946. */
export function tetTiles(n) {
  const step = f1(1200 / n);
  const ratio = (2 ** (1 / n)).toFixed(5);
  return [
    { text: `${n}-TET`, cv: String(n) },
    { text: `${step} ¢`, cv: step },
    { text: `×${ratio}`, cv: ratio },
  ];
}
