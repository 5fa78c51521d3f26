// The subdivision matrix as numbers: note values of a whole note and their
// lengths and rates at a tempo. DOM-free.

/** Matrix rows as [A, B]: the note value A/B of a whole note, longest first. */
export const TEMPO_DIVISIONS = Object.freeze([
  [32, 1], [16, 1], [8, 1], [4, 1], [2, 1], [1, 1], [1, 2], [1, 4],
  [1, 8], [1, 16], [1, 32], [1, 64], [1, 128], [1, 256], [1, 512],
].map((d) => Object.freeze(d)));

const DOTTED = 1.5;

/**
 * Lengths in ms of the note value a/b at a quarter note of quarterMs:
 * at 500 ms (120 BPM) 1/1 gives straight 2000, dotted 3000, triplet 1333.33.
 */
export function divisionMs(quarterMs, a, b) {
  const straight = quarterMs * 4 * a / b;
  return { straight, dotted: straight * DOTTED, triplet: straight * 2 / 3 };
}

/**
 * The rate of a period of ms, in Hz, as text; slow rates keep more decimals
 * so they don't read as zero: 2000 ms -> "0.500", 64000 ms -> "0.0156",
 * 3.90625 ms -> "256.00".
 */
export function tempoHz(ms) {
  const hz = 1000 / ms;
  return hz.toFixed(hz < 0.1 ? 4 : hz < 1 ? 3 : 2);
}
