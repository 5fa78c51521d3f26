import { test } from 'node:test';
import assert from 'node:assert/strict';
import { f1 } from '../shell/format.js';
import { OCTAVES, pitchRows } from '../tools/pitch/matrix.js';

const shown = (a4) => Object.fromEntries(pitchRows(a4).map((r) => [r.name, r.hz.map(f1)]));

test('the matrix at 440: rows, sharps and the checking values', () => {
  const rows = pitchRows(440);
  assert.deepEqual(OCTAVES, [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual(rows.map((r) => r.name), ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
  assert.deepEqual(rows.filter((r) => r.sharp).map((r) => r.pc), [1, 3, 6, 8, 10]);
  const m = shown(440);
  assert.deepEqual(m.C, ['16.4', '32.7', '65.4', '130.8', '261.6', '523.3', '1046.5', '2093.0', '4186.0']);
  assert.deepEqual(m.A, ['27.5', '55.0', '110.0', '220.0', '440.0', '880.0', '1760.0', '3520.0', '7040.0']);
});

test('corners and tiles follow the concert pitch', () => {
  // [a4, C0, B8, C4, A3, A4], each worked out apart from the code as a4 × 2^((n − 69) / 12).
  const cases = [
    [440, '16.4', '7902.1', '261.6', '220.0', '440.0'],
    [432, '16.1', '7758.5', '256.9', '216.0', '432.0'],
    [400, '14.9', '7183.8', '237.8', '200.0', '400.0'],
    [480, '17.8', '8620.5', '285.4', '240.0', '480.0'],
    [432.5, '16.1', '7767.4', '257.2', '216.3', '432.5'], // A3 is exactly 216.25: a half goes up
  ];
  for (const [a4, c0, b8, c4, a3, a4Text] of cases) {
    const m = shown(a4);
    assert.deepEqual([m.C[0], m.B[8], m.C[4], m.A[3], m.A[4]], [c0, b8, c4, a3, a4Text], `a4 = ${a4}`);
  }
});
