// The harmonic series of a note: frequencies, nearest notes and their drift
// from 12-TET, and how the bars show them. DOM-free.
import { centsText, f1, noteHz, noteOfMidi } from '../../shell/format.js';

export const HARMONICS = 16;
/** The major triad inside the series: harmonics 4, 5 and 6. */
export const TRIAD_456 = Object.freeze([4, 5, 6]);
/** The sweep's step. */
export const SWEEP_MS = 220;
export const OCTAVES = Object.freeze([0, 1, 2, 3, 4]);

const BAR_TOP_PX = 200;
const BAR_FLOOR_PX = 10;

/** The fundamental f₀ of pitch class pc in octave oct: A1 at 440 Hz is 55 Hz. */
export const fundamentalHz = ({ pc, oct, a4 }) => noteHz(pc, oct, a4);

/**
 * Harmonic n of the note (pc, oct) at concert pitch a4: {n, hz, note, cents}.
 * The note and drift come from the fundamental's place on the grid plus
 * 12·log2(n) semitones, so they depend on n alone, exactly (going through hz
 * leaves noise that shows 0 cents as "−0"): harmonic 7 of A1 is 385 Hz, G4, −31.17.
 */
export function harmonicInfo(n, { pc, oct, a4 }) {
  const { name, cents } = noteOfMidi((oct + 1) * 12 + pc + 12 * Math.log2(n));
  return { n, hz: fundamentalHz({ pc, oct, a4 }) * n, note: name, cents };
}

/** Bar height in px, 1/n of the fundamental's 200 and never under 10: barHeightPx(16) = 12.5. */
export const barHeightPx = (n) => Math.max(BAR_TOP_PX / n, BAR_FLOOR_PX);

/** The drift under a bar, with U+2212 for a minus: "−31¢". */
export const driftLabel = (cents) => centsText(cents) + '¢';

/** The bar's tooltip, its minus a plain hyphen: "7× = 385.0 Hz · G4 -31¢ · right-click to copy Hz". */
export function barTooltip({ n, hz, note, cents }) {
  const signed = (cents >= 0 ? '+' : '') + cents.toFixed(0);
  return `${n}× = ${f1(hz)} Hz · ${note} ${signed}¢ · right-click to copy Hz`;
}

/** What "▶ Play" sounds: each harmonic on, ascending, at n × f₀ with amplitude 1/n. */
export function partialsOf(on, f0Hz) {
  return [...on].sort((a, b) => a - b).map((n) => ({ freq: f0Hz * n, amp: 1 / n }));
}
