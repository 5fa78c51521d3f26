// Euclidean patterns, step lengths and the controls' clamps. DOM-free.
import { clampBpm } from '../../shell/format.js';

export const N_MAX = 16;

/** The preset select's options after the placeholder: value "k,n" and text. */
export const PRESETS = Object.freeze([
  Object.freeze({ value: '3,8', text: 'Tresillo · E(3,8)' }),
  Object.freeze({ value: '5,8', text: 'Cinquillo · E(5,8)' }),
  Object.freeze({ value: '7,12', text: 'Bembé · E(7,12)' }),
  Object.freeze({ value: '5,16', text: 'Bossa · E(5,16)' }),
  Object.freeze({ value: '4,9', text: 'Aksak · E(4,9)' }),
]);

/** Step-length note values: 1/4, 1/8, 1/16. */
export const NOTE_VALUES = Object.freeze([4, 8, 16]);

/**
 * k hits spread over n steps (true = hit), rotated rot steps later (any
 * integer, taken modulo n). Step i of the unrotated pattern is a hit when
 * (i·k) mod n < k, which puts the first hit on step 0:
 * euclid(3, 8, 0) = x..x..x., euclid(3, 8, 1) = .x..x..x.
 */
export function euclid(k, n, rot) {
  const r = ((rot % n) + n) % n;
  const base = Array.from({ length: n }, (_, i) => (i * k) % n < k);
  return base.map((_, i) => base[(i - r + n) % n]);
}

/** The pattern's name: patternName(3, 8) = "E(3,8)". */
export const patternName = (k, n) => `E(${k},${n})`;

/** Length of one step of note value 1/note in ms: stepMs(120, 16) = 125. */
export function stepMs(bpm, note) {
  return ((60000 / clampBpm(bpm)) * 4) / note;
}

/**
 * The −/+ buttons ("n-", "n+", "k-", "k+", "r-", "r+") applied to {n, k, r}.
 * Nothing wraps; afterwards k and r are pulled into the (new) n whichever
 * button it was. An unknown code only applies those clamps.
 */
export function stepControl({ n, k, r }, code) {
  switch (code) {
    case 'n-': n = Math.max(n - 1, 1); break;
    case 'n+': n = Math.min(n + 1, N_MAX); break;
    case 'k-': k = Math.max(k - 1, 0); break;
    case 'k+': k = Math.min(k + 1, n); break;
    case 'r-': r = Math.max(r - 1, 0); break;
    case 'r+': r = Math.min(r + 1, n - 1); break;
    default: break;
  }
  k = Math.min(k, n);
  r = Math.min(r, Math.max(n - 1, 0));
  return { n, k, r };
}

/** {k, n} of a preset option's value ("3,8"); null for the placeholder or junk. */
export function parsePreset(value) {
  const m = /^(\d+),(\d+)$/.exec(value ?? '');
  if (!m) return null;
  const k = Number(m[1]);
  const n = Number(m[2]);
  return n >= 1 && n <= N_MAX && k <= n ? { k, n } : null;
}
