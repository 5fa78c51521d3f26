// Keys of the circle of fifths: signatures, scales, diatonic chords and the
// preset progressions. DOM-free; note names carry "♯" and "♭" as shown.
import { noteHz } from '../../shell/format.js';

const slot = (maj, min, acc, scale) => Object.freeze({ maj, min, acc, scale: Object.freeze(scale.split(' ')) });

/**
 * The twelve slots clockwise from the top: major key, relative minor, the
 * signature as a signed count (+ sharps, − flats) and the major scale.
 * Six sharps (slot 6) sit next to five flats (slot 7): no C♯, G♭ or C♭.
 */
export const SLOTS = Object.freeze([
  slot('C', 'Am', 0, 'C D E F G A B'),
  slot('G', 'Em', 1, 'G A B C D E F♯'),
  slot('D', 'Bm', 2, 'D E F♯ G A B C♯'),
  slot('A', 'F♯m', 3, 'A B C♯ D E F♯ G♯'),
  slot('E', 'C♯m', 4, 'E F♯ G♯ A B C♯ D♯'),
  slot('B', 'G♯m', 5, 'B C♯ D♯ E F♯ G♯ A♯'),
  slot('F♯', 'D♯m', 6, 'F♯ G♯ A♯ B C♯ D♯ E♯'),
  slot('D♭', 'B♭m', -5, 'D♭ E♭ F G♭ A♭ B♭ C'),
  slot('A♭', 'Fm', -4, 'A♭ B♭ C D♭ E♭ F G'),
  slot('E♭', 'Cm', -3, 'E♭ F G A♭ B♭ C D'),
  slot('B♭', 'Gm', -2, 'B♭ C D E♭ F G A'),
  slot('F', 'Dm', -1, 'F G A B♭ C D E'),
]);

export const SHARPS = Object.freeze(['F♯', 'C♯', 'G♯', 'D♯', 'A♯', 'E♯', 'B♯']);
export const FLATS = Object.freeze(['B♭', 'E♭', 'A♭', 'D♭', 'G♭', 'C♭', 'F♭']);

const degrees = (romans, suffixes, qualities, offsets) => Object.freeze({
  romans: Object.freeze(romans), suffixes: Object.freeze(suffixes),
  qualities: Object.freeze(qualities), offsets: Object.freeze(offsets),
});

/**
 * Per mode, for scale degrees 0..6: Roman numeral, the suffix that names the
 * chord after its scale note, the triad quality, and the root's distance from
 * the tonic in semitones.
 */
export const DEGREES = Object.freeze({
  maj: degrees(['I', 'ii', 'iii', 'IV', 'V', 'vi', 'vii°'], ['', 'm', 'm', '', '', 'm', '°'],
    ['maj', 'min', 'min', 'maj', 'maj', 'min', 'dim'], [0, 2, 4, 5, 7, 9, 11]),
  min: degrees(['i', 'ii°', 'III', 'iv', 'v', 'VI', 'VII'], ['m', '°', '', 'm', 'm', '', ''],
    ['min', 'dim', 'maj', 'min', 'min', 'maj', 'maj'], [0, 2, 3, 5, 7, 8, 10]),
});

const preset = (value, text) => Object.freeze({ value, text });

/** The preset select's options after the placeholder, per mode: degrees as "0,4,5,3". */
export const PRESETS = Object.freeze({
  maj: Object.freeze([preset('0,4,5,3', 'I–V–vi–IV'), preset('0,5,3,4', 'I–vi–IV–V'),
    preset('1,4,0', 'ii–V–I'), preset('0,3,5,4', 'I–IV–vi–V')]),
  min: Object.freeze([preset('0,5,2,6', 'i–VI–III–VII'), preset('0,3,4,0', 'i–iv–v–i'),
    preset('0,6,5,4', 'i–VII–VI–v'), preset('1,4,0', 'ii°–v–i')]),
});

/** The mode key of DEGREES and PRESETS: "min" or "maj". */
export const modeOf = (isMin) => (isMin ? 'min' : 'maj');

/**
 * The selected key, built afresh from the slot index and the minor flag
 * (any truthy value counts as minor, as the state loader reads it).
 * keySelection(0, true): name "Am", longName "A minor", scale A..G, tonicPC 9.
 */
export function keySelection(fIdx, fMin) {
  const isMin = Boolean(fMin);
  const s = SLOTS[fIdx];
  const scale = isMin ? [...s.scale.slice(5), ...s.scale.slice(0, 5)] : [...s.scale];
  return {
    index: fIdx,
    slot: s,
    isMin,
    name: isMin ? s.min : s.maj,
    longName: isMin ? s.min.slice(0, -1) + ' minor' : s.maj + ' major',
    scale,
    ...DEGREES[modeOf(isMin)],
    tonicPC: (fIdx * 7 + (isMin ? 9 : 0)) % 12,
  };
}

/** A signature as text: sigText(3) = "3♯", sigText(-5) = "5♭", sigText(0) = "0". */
export function sigText(acc) {
  if (acc === 0) return '0';
  return acc > 0 ? `${acc}♯` : `${-acc}♭`;
}

/** The accidentals of a signature in order: sigNotes(-2) = ["B♭", "E♭"]. */
export function sigNotes(acc) {
  return acc >= 0 ? SHARPS.slice(0, acc) : FLATS.slice(0, -acc);
}

/** Chord on degree d: in C major degree 6 is "B°", in A minor degree 0 is "Am". */
export function chordName(sel, d) {
  return sel.scale[d] + sel.suffixes[d];
}

/**
 * Root of the chord on degree d in octave 3, in Hz, and its triad quality.
 * E major vi: C♯3 = 138.59 Hz at A4 = 440, below the tonic E3 (164.81 Hz).
 */
export function degreeTriad(sel, d, a4Hz) {
  return { rootHz: noteHz((sel.tonicPC + sel.offsets[d]) % 12, 3, a4Hz), quality: sel.qualities[d] };
}

/**
 * The name shown for a neighbouring slot in the selection's mode: dominant
 * (+1, clockwise) or subdominant (−1, wrapping round). keyAt(sel, -1) of C major = "F".
 */
export function keyAt(sel, step) {
  const s = SLOTS[(((sel.index + step) % 12) + 12) % 12];
  return sel.isMin ? s.min : s.maj;
}

/** The relative key's name: Am for C major, C for A minor. */
export const relativeName = (sel) => (sel.isMin ? sel.slot.maj : sel.slot.min);

/** Steps between two slots the shorter way round: ringDistance(0, 11) = 1. */
export function ringDistance(i, j) {
  return Math.min((((i - j) % 12) + 12) % 12, (((j - i) % 12) + 12) % 12);
}

/** Degrees of a preset option's value ("1,4,0"); null for the placeholder or junk. */
export function parseProgression(value) {
  if (!/^[0-6](,[0-6])*$/.test(value ?? '')) return null;
  return value.split(',').map(Number);
}
