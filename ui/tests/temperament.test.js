import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  JUST_INTERVALS, comparison, nearest12, nearestJust, nextN, parsePreset, scaleStep, tetTiles,
} from '../tools/temperament/scale.js';

const FERN = 'var(--fern)';
const SAFFRON = 'var(--saffron)';
const LACQUER = 'var(--lacquer)';

/** The comparison cell as the user reads it, and its colour. */
function cell(k, n, refHz, a4Hz, mode) {
  const c = comparison(scaleStep(k, n, refHz, a4Hz), mode);
  return [[c.main, c.name && '· ' + c.name, c.drift].filter(Boolean).join(' '), c.color];
}

test('the just intervals are ascending, unique and sized 1200·log2(ratio)', () => {
  const worked = [0, 111.73, 203.91, 315.64, 386.31, 498.04, 590.22, 701.96, 813.69, 884.36, 968.83, 1017.6, 1088.27, 1200];
  assert.deepEqual(JUST_INTERVALS.map((j) => Math.round(j.cents * 100) / 100), worked);
  assert.equal(new Set(JUST_INTERVALS.map((j) => j.name)).size, JUST_INTERVALS.length);
  assert.equal(new Set(JUST_INTERVALS.map((j) => j.num / j.den)).size, JUST_INTERVALS.length);
});

test('12-TET at 440 Hz against just intervals: every row of the worked table', () => {
  const want = [
    ['1/1 · Unison +0.0¢', FERN], ['16/15 · Minor second −11.7¢', SAFFRON], ['9/8 · Major second −3.9¢', FERN],
    ['6/5 · Minor third −15.6¢', SAFFRON], ['5/4 · Major third +13.7¢', SAFFRON], ['4/3 · Perfect fourth +2.0¢', FERN],
    ['45/32 · Tritone +9.8¢', SAFFRON], ['3/2 · Perfect fifth −2.0¢', FERN], ['8/5 · Minor sixth −13.7¢', SAFFRON],
    ['5/3 · Major sixth +15.6¢', SAFFRON],
    // 1000 cents: the minor seventh (17.6) is closer than the harmonic seventh (31.2).
    ['9/5 · Minor seventh −17.6¢', SAFFRON],
    ['15/8 · Major seventh +11.7¢', SAFFRON], ['2/1 · Octave +0.0¢', FERN],
  ];
  assert.deepEqual(want.map((_, k) => cell(k, 12, 440, 440, 'just')), want);
});

test('12-TET at 440 Hz against 12-TET: A4 to A5, all exactly on the grid', () => {
  const names = ['A4', 'A#4', 'B4', 'C5', 'C#5', 'D5', 'D#5', 'E5', 'F5', 'F#5', 'G5', 'G#5', 'A5'];
  assert.deepEqual(names.map((_, k) => cell(k, 12, 440, 440, '12tet')), names.map((nm) => [nm + ' +0¢', FERN]));
  const s1 = scaleStep(1, 12, 440, 440);
  assert.equal(s1.hz.toFixed(2), '466.16');
  assert.equal(s1.ratio.toFixed(4), '1.0595');
  assert.equal(s1.ratio.toFixed(5), '1.05946');
  assert.equal(scaleStep(12, 12, 440, 440).hz, 880);
});

test('half-way steps: the upper note in 12-TET, the earlier interval on a tie', () => {
  // 24-TET: the odd steps lie exactly between two 12-TET notes.
  assert.deepEqual(cell(1, 24, 440, 440, '12tet'), ['A#4 −50¢', LACQUER]);
  assert.equal(nearest12(1, 24, 440, 440).cents, -50);
  assert.deepEqual(cell(1, 24, 440, 440, 'just'), ['1/1 · Unison +50.0¢', LACQUER]);
  assert.deepEqual(cell(23, 24, 440, 440, 'just'), ['2/1 · Octave −50.0¢', LACQUER]);
  // Midpoints that are exact ties in binary keep the smaller interval.
  const ties = [[0, 1], [4, 5], [6, 7], [7, 8], [8, 9], [12, 13]];
  for (const [lo, hi] of ties) {
    const mid = (JUST_INTERVALS[lo].cents + JUST_INTERVALS[hi].cents) / 2;
    assert.equal(nearestJust(mid).interval, JUST_INTERVALS[lo], `between ${JUST_INTERVALS[lo].name} and ${JUST_INTERVALS[hi].name}`);
    assert.equal(nearestJust(mid + 1e-9).interval, JUST_INTERVALS[hi]);
  }
  // Outside the table's span the ends win.
  assert.deepEqual([nearestJust(-30).interval.name, nearestJust(1250).interval.name], ['Unison', 'Octave']);
});

test('19-TET: steps 5 and 14 sit a tenth of a cent from just thirds and sixths', () => {
  assert.deepEqual(cell(5, 19, 440, 440, 'just'), ['6/5 · Minor third +0.1¢', FERN]);
  assert.deepEqual(cell(14, 19, 440, 440, 'just'), ['5/3 · Major sixth −0.1¢', FERN]);
  assert.equal(scaleStep(5, 19, 440, 440).cents.toFixed(1), '315.8');
});

test('signs come from the unrounded drift; the 12-TET column follows the concert pitch', () => {
  // -0.39 cents keeps its minus; exactly zero is "+0".
  assert.deepEqual(cell(0, 12, 439.9, 440, '12tet'), ['A4 −0¢', FERN]);
  assert.ok(nearest12(0, 12, 439.9, 440).cents > -0.4 && nearest12(0, 12, 439.9, 440).cents < -0.39);
  assert.deepEqual(cell(0, 12, 440, 440, '12tet'), ['A4 +0¢', FERN]);
  // A 432 Hz reference at 440 Hz concert pitch; the just column does not move.
  assert.deepEqual(cell(0, 12, 432, 440, '12tet'), ['A4 −32¢', LACQUER]);
  assert.deepEqual(cell(0, 12, 432, 432, '12tet'), ['A4 +0¢', FERN]);
  for (let k = 0; k <= 12; k++) assert.deepEqual(cell(k, 12, 432, 440, 'just'), cell(k, 12, 440, 440, 'just'));
  // A reference off the grid names its own note and octave.
  assert.deepEqual(cell(0, 12, 20, 440, '12tet'), ['D#0 +49¢', LACQUER]);
  assert.deepEqual(cell(5, 5, 2000, 440, '12tet'), ['B7 +21¢', LACQUER]);
});

test('tiles at N = 1, 12 and 53', () => {
  const cases = [
    [1, [['1-TET', '1'], ['1200.0 ¢', '1200.0'], ['×2.00000', '2.00000']]],
    [12, [['12-TET', '12'], ['100.0 ¢', '100.0'], ['×1.05946', '1.05946']]],
    [53, [['53-TET', '53'], ['22.6 ¢', '22.6'], ['×1.01316', '1.01316']]],
  ];
  for (const [n, want] of cases) assert.deepEqual(tetTiles(n).map((t) => [t.text, t.cv]), want, `N = ${n}`);
});

test('N stays in 1..53; presets are the listed divisions only', () => {
  assert.deepEqual([nextN(1, -1), nextN(2, -1), nextN(52, 1), nextN(53, 1), nextN(12, 1)], [1, 1, 53, 53, 13]);
  assert.deepEqual(['12', '24', '19', '31', '10', '9', '7', '5'].map(parsePreset), [12, 24, 19, 31, 10, 9, 7, 5]);
  assert.deepEqual(['', '13', 'x', null, '53'].map(parsePreset), [null, null, null, null, null]);
});
