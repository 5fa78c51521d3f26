import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NAMES, ascii, barMs, centsText, clampBpm, compact, driftColor, f1, f2, nearestNote, noteHz,
} from '../shell/format.js';

test('fixed formats round exact halves away from zero', () => {
  const cases = [
    [f2, 15.625, '15.63'], [f2, 46.875, '46.88'], [f2, 3.90625, '3.91'], [f2, -15.625, '-15.63'],
    [f2, 466.92607003891053, '466.93'], [f2, 0, '0.00'],
    [f1, 31.25, '31.3'], [f1, -31.25, '-31.3'], [f1, 0.05, '0.1'], [f1, 466.92607, '466.9'],
    // 1.005 is stored just below the half, so it rounds down: the exact double counts.
    [f2, 1.005, '1.00'],
  ];
  for (const [fmt, v, want] of cases) assert.equal(fmt(v), want, `${fmt.name}(${v})`);
});

test('compact shows whole numbers bare and everything else with one decimal', () => {
  const cases = [
    [120, '120'], [128.5, '128.5'], [466.92607, '466.9'], [500, '500'], [440, '440'],
    [119.9996, '120'], [432.0004, '432'], [120.0006, '120.0'], [60000 / 128, '468.8'],
    [-2.5, '-2.5'], [-3, '-3'], [-0.0001, '0'], [31.25, '31.3'],
  ];
  for (const [v, want] of cases) assert.equal(compact(v), want, `compact(${v})`);
});

test('tempo helpers clamp to 20..400', () => {
  assert.deepEqual([clampBpm(1000), clampBpm(5), clampBpm(128.5)], [400, 20, 128.5]);
  assert.deepEqual([barMs(120), barMs(1000), barMs(10)], [2000, 600, 12000]);
});

test('note frequencies follow the concert pitch', () => {
  const close = (a, b) => assert.ok(Math.abs(a - b) < 1e-9 * Math.max(1, b), `${a} vs ${b}`);
  close(noteHz(9, 4, 440), 440);
  close(noteHz(0, 4, 440), 261.6255653005986);
  close(noteHz(9, 3, 440), 220);
  close(noteHz(9, 4, 432), 432);
  close(noteHz(0, -1, 440), 8.175798915643707);
});

test('the nearest note names the pitch class and octave, halves going up', () => {
  const cases = [
    // [hz, a4, name, cents]
    [440, 440, 'A4', 0], [554.3652619537442, 440, 'C#5', 0], [261.6255653005986, 440, 'C4', 0],
    [432, 432, 'A4', 0], [440, 432, 'A4', 31.766653633], [8.175798915643707, 440, 'C-1', 0],
    [noteHz(11, -2, 440), 440, 'B-2', 0], [450, 440, 'A4', 38.905773931],
  ];
  for (const [hz, a4, name, cents] of cases) {
    const n = nearestNote(hz, a4);
    assert.equal(n.name, name, `${hz} Hz`);
    assert.ok(Math.abs(n.cents - cents) < 1e-6, `${hz} Hz: ${n.cents} cents`);
  }
  // Exactly half way between A4 and A#4 (a quarter tone up) names A#4, 50 cents low.
  const quarterTone = nearestNote(440 * 2 ** (1 / 24), 440);
  assert.equal(quarterTone.midi, 69.5);
  assert.equal(quarterTone.name, 'A#4');
  assert.equal(quarterTone.cents, -50);
  // Midi -0.5 goes up to n = 0, C-1.
  const low = nearestNote(440 * 2 ** (-69.5 / 12), 440);
  assert.equal(low.name, 'C-1');
});

test('every note round-trips through its frequency', () => {
  for (const a4 of [440, 415.3, 466]) {
    for (let oct = 0; oct <= 8; oct++) {
      for (let pc = 0; pc < 12; pc++) {
        const n = nearestNote(noteHz(pc, oct, a4), a4);
        assert.equal(n.name, NAMES[pc] + oct);
        assert.ok(Math.abs(n.cents) < 1e-9);
      }
    }
  }
});

test('deviation signs come from the unrounded value', () => {
  const cases = [[0, '+0'], [0.4, '+0'], [-0.4, '\u22120'], [-12.6, '\u221213'], [49.9, '+50'], [-3.44, '\u22123.4', 1]];
  for (const [cents, want, digits] of cases) assert.equal(centsText(cents, digits), want, `${cents}`);
});

test('clipboard text spells sharps and flats in ASCII', () => {
  assert.equal(ascii('F♯ / G♭'), 'F# / Gb');
  assert.equal(ascii('C♯♯ B♭♭ E'), 'C## Bbb E');
  assert.equal(ascii('A4'), 'A4');
  assert.equal(ascii(440), '440');
});

test('drift colours switch at 5 and 20 cents either way', () => {
  const cases = [
    [0, 'fern'], [4.99, 'fern'], [-4.99, 'fern'], [5, 'saffron'], [-5, 'saffron'],
    [19.99, 'saffron'], [20, 'lacquer'], [-20, 'lacquer'], [-49, 'lacquer'],
  ];
  for (const [cents, colour] of cases) assert.equal(driftColor(cents), `var(--${colour})`, `${cents}`);
});
