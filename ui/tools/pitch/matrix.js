// The frequency matrix as numbers: every note of octaves 0..8 at a concert
// pitch. DOM-free.
import { NAMES, noteHz } from '../../shell/format.js';

/** Concert pitch limits in Hz (the field and the slider). */
export const A4_MIN = 400;
export const A4_MAX = 480;

export const OCTAVES = Object.freeze([0, 1, 2, 3, 4, 5, 6, 7, 8]);
/** The reference octave, whose heading is marked. */
export const REF_OCTAVE = 4;
/** Pitch class of A, whose octave-4 cell is the concert pitch itself. */
export const REF_PC = 9;

/**
 * One row per pitch class 0..11: its name, whether it is a sharp, and its
 * frequencies in Hz for OCTAVES. At 440 the C row starts 16.35, 32.70, ...
 * and the A row holds 440 at octave 4.
 */
export function pitchRows(a4Hz) {
  return NAMES.map((name, pc) => ({
    pc, name, sharp: name.includes('#'),
    hz: OCTAVES.map((oct) => noteHz(pc, oct, a4Hz)),
  }));
}
