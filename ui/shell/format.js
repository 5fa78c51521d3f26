// Number formats and music helpers shared by every tool. DOM-free.

/** Pitch-class names, index = pitch class (0 = C). */
export const NAMES = Object.freeze(['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);

export const BPM_MIN = 20;
export const BPM_MAX = 400;

/** Tempo limited to 20..400 BPM: clampBpm(1000) = 400. */
export function clampBpm(bpm) {
  return Math.min(BPM_MAX, Math.max(BPM_MIN, bpm));
}

/** Length of a 4/4 bar in ms: barMs(120) = 2000. */
export function barMs(bpm) {
  return 240000 / clampBpm(bpm);
}

/**
 * Frequency of pitch class pc in octave oct, in Hz, for concert pitch a4Hz:
 * noteHz(9, 4, 440) = 440, noteHz(0, 4, 440) = 261.63 (middle C).
 */
export function noteHz(pc, oct, a4Hz) {
  return a4Hz * 2 ** (((oct + 1) * 12 + pc - 69) / 12);
}

/**
 * The equal-tempered note nearest to a fractional MIDI pitch: {midi, n, name,
 * cents}. Exact halves go up; -50 <= cents < 50. noteOfMidi(69.5) -> A#4, -50 cents.
 */
export function noteOfMidi(midi) {
  const n = Math.floor(midi + 0.5);
  const name = NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  return { midi, n, name, cents: (midi - n) * 100 };
}

/**
 * The equal-tempered note nearest to hz at concert pitch a4Hz.
 * nearestNote(440, 440) -> A4, 0 cents. A pitch known as a sum of exact parts
 * (a grid note plus an interval) is better given to noteOfMidi: going through
 * hz leaves rounding noise that can turn 0 cents into -0.0000000000007.
 */
export function nearestNote(hz, a4Hz) {
  return noteOfMidi(69 + 12 * Math.log2(hz / a4Hz));
}

/** Signed cents text: "+" for zero or more, U+2212 below: centsText(-3.4) = "−3". */
export function centsText(cents, digits = 0) {
  return (cents >= 0 ? '+' : '\u2212') + Math.abs(cents).toFixed(digits);
}

// toFixed rounds the exact binary value and takes the larger neighbour on an
// exact tie, applied to the magnitude: that is "halves away from zero".
/** One decimal: f1(31.25) = "31.3". */
export const f1 = (v) => v.toFixed(1);
/** Two decimals: f2(15.625) = "15.63". */
export const f2 = (v) => v.toFixed(2);

/** Whole number when it is one to three decimals, else one decimal: compact(466.93) = "466.9". */
export function compact(v) {
  const r3 = Number(v.toFixed(3));
  return Number.isInteger(r3) ? String(r3 === 0 ? 0 : r3) : f1(v);
}

/** Clipboard form of a note name: ascii("F♯ / G♭") = "F# / Gb". */
export function ascii(text) {
  return String(text).replace(/♯/g, '#').replace(/♭/g, 'b');
}

/** Colour variable for a tuning drift: under 5 cents fern, under 20 saffron, else lacquer. */
export function driftColor(cents) {
  const a = Math.abs(cents);
  return a < 5 ? 'var(--fern)' : a < 20 ? 'var(--saffron)' : 'var(--lacquer)';
}
