// The one state record, its Reset defaults, and its saved form in local storage.

export const STORAGE_KEY = 'tolvane';

const ALL_HARMONICS = Object.freeze([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]);

/** Reset values per tool. Lists are frozen; Reset copies them out. */
export const DEFAULTS = Object.freeze({
  bpm: 120, a4: 440,
  eN: 8, eK: 3, eR: 0, eNote: 16,
  cBars: 1, cPre: 64,
  hPC: 9, hOct: 1, hOn: ALL_HARMONICS,
  fIdx: 0, fMin: false, prog: Object.freeze([]),
  tetN: 12, tetRef: 440, tetCompare: '12tet',
});

function initialState() {
  return {
    tab: 'tempo', bpm: 120, a4: 440,
    eN: 8, eK: 3, eR: 0, eNote: 16, ePlaying: false, eStep: null,
    cBars: 1, cPre: 64,
    hPC: 9, hOct: 1, hOn: new Set(ALL_HARMONICS), hStep: null, hSweeping: false,
    fIdx: 0, fMin: false, prog: [], pPlaying: false, pStep: null,
    tetN: 12, tetRef: 440, tetCompare: '12tet', tetPlaying: false, tetStep: null,
    statsOff: false,
  };
}

/** The state record. Transient fields (players) are never saved. */
export const S = initialState();

// Members copied verbatim by the load step, in order; hOn is handled apart.
const COPIED_KEYS = ['tab', 'bpm', 'a4', 'eN', 'eK', 'eR', 'eNote', 'cBars', 'cPre', 'hPC', 'hOct',
  'fIdx', 'fMin', 'prog', 'tetN', 'tetRef', 'tetCompare', 'statsOff'];

/** The saved text: fixed member order, no whitespace, numbers in shortest form. */
export function savedText(s = S) {
  return JSON.stringify({
    tab: s.tab, bpm: s.bpm, a4: s.a4, eN: s.eN, eK: s.eK, eR: s.eR, eNote: s.eNote,
    cBars: s.cBars, cPre: s.cPre, hPC: s.hPC, hOct: s.hOct,
    hOn: [...s.hOn].sort((a, b) => a - b),
    fIdx: s.fIdx, fMin: s.fMin, prog: s.prog, tetN: s.tetN, tetRef: s.tetRef,
    tetCompare: s.tetCompare, statsOff: s.statsOff,
  });
}

/** Saves the state; a storage that fails (missing, full) is ignored. */
export function persist(storage) {
  try {
    // Even reaching localStorage may throw (storage disabled), so inside the guard.
    (storage ?? globalThis.localStorage).setItem(STORAGE_KEY, savedText());
  } catch {
    // Nothing to tell the user: the state just won't survive a restart.
  }
}

const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;

// How far past its control's range a saved number may lie and still be kept: a hundred
// times out (a bpm of 1000, or 0.5) every figure drawn from it stays a plain, non-zero
// number. Much further out they round to 0 or overflow: a bpm of 5e-324 gives an
// "Infinity ms" quarter note.
const RENDERABLE_FACTOR = 100;
const rendersPlain = (v, lo, hi) =>
  typeof v === 'number' && v >= lo / RENDERABLE_FACTOR && v <= hi * RENDERABLE_FACTOR;

/**
 * Replaces, field by field, restored values that a tool could not draw
 * (e.g. fIdx 99, tetN "x", eN 40, bpm 5e-324) with their defaults. Values that
 * render as plain numbers, even out of the controls' range (a bpm of 1000),
 * are kept until the user next changes them.
 */
function repairUnrenderable(s) {
  if (!rendersPlain(s.bpm, 20, 400)) s.bpm = DEFAULTS.bpm;
  if (!rendersPlain(s.a4, 400, 480)) s.a4 = DEFAULTS.a4;
  if (!rendersPlain(s.tetRef, 20, 2000)) s.tetRef = DEFAULTS.tetRef;
  if (!isInt(s.eN, 1, 16)) s.eN = DEFAULTS.eN;
  if (!isInt(s.eK, 0, s.eN)) s.eK = Math.min(DEFAULTS.eK, s.eN);
  if (!isInt(s.eR, 0, s.eN - 1)) s.eR = 0;
  if (![4, 8, 16].includes(s.eNote)) s.eNote = DEFAULTS.eNote;
  if (![0.25, 0.5, 1, 2, 4, 8].includes(s.cBars)) s.cBars = DEFAULTS.cBars;
  if (![256, 128, 64, 32, 16].includes(s.cPre)) s.cPre = DEFAULTS.cPre;
  if (!isInt(s.hPC, 0, 11)) s.hPC = DEFAULTS.hPC;
  if (!isInt(s.hOct, 0, 4)) s.hOct = DEFAULTS.hOct;
  if (!isInt(s.fIdx, 0, 11)) s.fIdx = DEFAULTS.fIdx;
  if (typeof s.fMin !== 'boolean') s.fMin = Boolean(s.fMin);
  if (!Array.isArray(s.prog)) s.prog = [];
  else if (!s.prog.every((d) => isInt(d, 0, 6))) s.prog = s.prog.filter((d) => isInt(d, 0, 6));
  if (!isInt(s.tetN, 1, 53)) s.tetN = DEFAULTS.tetN;
  if (typeof s.statsOff !== 'boolean') s.statsOff = Boolean(s.statsOff);
}

/** The parsed saved record; anything but a JSON object (null, a list, a number) counts as empty. */
function readSaved(storage) {
  try {
    // Even reaching localStorage may throw (storage disabled), so inside the guard.
    const text = (storage ?? globalThis.localStorage).getItem(STORAGE_KEY);
    const saved = text === null ? {} : JSON.parse(text);
    return saved !== null && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  } catch {
    // Unreadable storage or text that isn't JSON: nothing to restore.
    return {};
  }
}

/**
 * Restores the saved record into s. hasSection(key) tells whether the
 * document has a tool section for a tab key. Every member's type is checked
 * before it is used, so no saved value can stop the restore half way.
 */
export function loadState({ storage, hasSection = () => true, s = S } = {}) {
  const saved = readSaved(storage);
  for (const key of COPIED_KEYS) {
    try {
      if (Object.hasOwn(saved, key)) s[key] = saved[key];
    } catch {
      // A member that cannot be read keeps its initial value; the others still load.
    }
  }
  if (Array.isArray(saved.hOn)) {
    s.hOn = new Set(saved.hOn.filter((h) => Number.isInteger(h) && h >= 1 && h <= 16));
  }
  // Only a text names a tab: a list ["tempo"] would pass a lookup as "tempo" and leave
  // every section hidden, and an object may not even turn into text.
  if (typeof s.tab !== 'string' || !hasSection(s.tab)) s.tab = 'tempo';
  if (s.tetCompare !== '12tet' && s.tetCompare !== 'just') s.tetCompare = '12tet';
  repairUnrenderable(s);
}
