import { test } from 'node:test';
import assert from 'node:assert/strict';
import { driftColor, f2 } from '../shell/format.js';
import {
  barHeightPx, barTooltip, driftLabel, fundamentalHz, harmonicInfo, partialsOf,
} from '../tools/overtones/series.js';

const A1 = { pc: 9, oct: 1, a4: 440 };
const FERN = 'var(--fern)';
const SAFFRON = 'var(--saffron)';
const LACQUER = 'var(--lacquer)';

test('the sixteen harmonics of A1 at 440 Hz: copy text, note, drift and colour', () => {
  const want = [
    ['55.00', 'A1', '+0¢', FERN], ['110.00', 'A2', '+0¢', FERN], ['165.00', 'E3', '+2¢', FERN],
    ['220.00', 'A3', '+0¢', FERN], ['275.00', 'C#4', '−14¢', SAFFRON], ['330.00', 'E4', '+2¢', FERN],
    ['385.00', 'G4', '−31¢', LACQUER], ['440.00', 'A4', '+0¢', FERN], ['495.00', 'B4', '+4¢', FERN],
    ['550.00', 'C#5', '−14¢', SAFFRON], ['605.00', 'D#5', '−49¢', LACQUER], ['660.00', 'E5', '+2¢', FERN],
    ['715.00', 'F5', '+41¢', LACQUER], ['770.00', 'G5', '−31¢', LACQUER], ['825.00', 'G#5', '−12¢', SAFFRON],
    ['880.00', 'A5', '+0¢', FERN],
  ];
  const got = want.map((_, i) => {
    const h = harmonicInfo(i + 1, A1);
    return [f2(h.hz), h.note, driftLabel(h.cents), driftColor(h.cents)];
  });
  assert.deepEqual(got, want);
  const worked = { 3: 1.96, 5: -13.69, 7: -31.17, 11: -48.68, 13: 40.53, 15: -11.73 };
  for (const [n, cents] of Object.entries(worked)) {
    assert.ok(Math.abs(harmonicInfo(Number(n), A1).cents - cents) < 0.005, `harmonic ${n}`);
  }
});

test('drift depends on n alone: every fundamental at every concert pitch', () => {
  for (let n = 1; n <= 16; n++) {
    const ref = harmonicInfo(n, A1).cents;
    for (const a4 of [400, 432, 439.9, 440, 466.16, 480]) {
      for (let pc = 0; pc < 12; pc++) {
        for (let oct = 0; oct <= 4; oct++) {
          const h = harmonicInfo(n, { pc, oct, a4 });
          const where = `harmonic ${n} of pc ${pc} oct ${oct} at ${a4} Hz`;
          // Powers of two exactly on the grid: "+0¢", never a "−0¢" from rounding noise.
          if (Number.isInteger(Math.log2(n))) assert.equal(h.cents, 0, where);
          else assert.ok(Math.abs(h.cents - ref) < 1e-9, where);
        }
      }
    }
  }
  // The names follow the fundamental's grid, not the concert pitch.
  assert.deepEqual([harmonicInfo(1, { pc: 2, oct: 1, a4: 432 }).note, harmonicInfo(16, { pc: 2, oct: 1, a4: 432 }).note], ['D1', 'D5']);
});

test('fundamentals across the range and the concert pitch', () => {
  assert.equal(fundamentalHz({ pc: 9, oct: 1, a4: 432 }), 54);
  assert.equal(f2(fundamentalHz({ pc: 0, oct: 0, a4: 440 })), '16.35');
  assert.equal(f2(harmonicInfo(16, { pc: 11, oct: 4, a4: 440 }).hz), '7902.13');
  assert.equal(harmonicInfo(5, { pc: 9, oct: 1, a4: 432 }).hz, 270);
});

test('bar heights, tooltips and the partials of "▶ Play"', () => {
  assert.deepEqual([1, 2, 3, 16, 20, 40].map(barHeightPx), [200, 100, 200 / 3, 12.5, 10, 10]);
  assert.equal(barTooltip(harmonicInfo(7, A1)), '7× = 385.0 Hz · G4 -31¢ · right-click to copy Hz');
  assert.equal(barTooltip(harmonicInfo(13, A1)), '13× = 715.0 Hz · F5 +41¢ · right-click to copy Hz');
  assert.equal(barTooltip(harmonicInfo(1, A1)), '1× = 55.0 Hz · A1 +0¢ · right-click to copy Hz');
  // Half a cent below zero rounds to a hyphenated zero, like the label's U+2212.
  assert.equal(barTooltip({ n: 2, hz: 100, note: 'G2', cents: -0.4 }), '2× = 100.0 Hz · G2 -0¢ · right-click to copy Hz');
  assert.deepEqual(partialsOf(new Set([6, 4, 5]), 55), [
    { freq: 220, amp: 1 / 4 }, { freq: 275, amp: 1 / 5 }, { freq: 330, amp: 1 / 6 },
  ]);
  assert.deepEqual(partialsOf(new Set(), 55), []);
});
