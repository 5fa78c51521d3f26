import { test } from 'node:test';
import assert from 'node:assert/strict';
import { f1 } from '../shell/format.js';
import {
  BAR_CHOICES, DPICKS, PRE_CHOICES, RPRESETS, delayMs, headerTimes, lengthLabel, reverbTimes,
} from '../tools/space/times.js';

const shown = (t) => Object.fromEntries(Object.entries(t).map(([k, v]) => [k, f1(v)]));
const presetRows = (bpm) => RPRESETS.map((p) => shown(reverbTimes(bpm, p.bars, p.divisor)));
const picks = (bpm) => Object.fromEntries(DPICKS.map((p) => [p.label, f1(delayMs(bpm, p))]));

test('the worked values at 120 BPM, exact halves rounded up', () => {
  assert.deepEqual(shown(headerTimes(120)), { bar: '2000.0', beat: '500.0', pre: '31.3' });
  assert.deepEqual(presetRows(120), [
    { pre: '7.8', decay: '492.2', total: '500.0' },
    { pre: '15.6', decay: '984.4', total: '1000.0' },
    { pre: '31.3', decay: '1968.8', total: '2000.0' }, // 31.25 and 1968.75
    { pre: '62.5', decay: '3937.5', total: '4000.0' },
    { pre: '125.0', decay: '7875.0', total: '8000.0' },
  ]);
  // Fixed order: the triplet before the longer dotted sixteenth.
  assert.deepEqual(picks(120),
    { '1/4': '500.0', '1/8D': '375.0', '1/8': '250.0', '1/8T': '166.7', '1/16D': '187.5', '1/16': '125.0', '1/32': '62.5' });
  assert.deepEqual(Object.keys(picks(120)), ['1/4', '1/8D', '1/8', '1/8T', '1/16D', '1/16', '1/32']);
  assert.deepEqual(shown(reverbTimes(120, 1, 64)), { pre: '31.3', decay: '1968.8', total: '2000.0' });
});

test('other tempos, and tempos outside 20..400 clamped', () => {
  const cases = [
    // [bpm, header, custom (bars, divisor) -> times, some picks]
    [20, { bar: '12000.0', beat: '3000.0', pre: '187.5' }, [8, 16, { pre: '750.0', decay: '95250.0', total: '96000.0' }],
      { '1/4': '3000.0' }],
    [400, { bar: '600.0', beat: '150.0', pre: '9.4' }, [0.25, 256, { pre: '2.3', decay: '147.7', total: '150.0' }],
      { '1/16D': '56.3', '1/32': '18.8' }],
    [90, { bar: '2666.7', beat: '666.7', pre: '41.7' }, [0.5, 128, { pre: '20.8', decay: '1312.5', total: '1333.3' }],
      { '1/8T': '222.2' }],
    [1000, { bar: '600.0', beat: '150.0', pre: '9.4' }, [1, 64, { pre: '9.4', decay: '590.6', total: '600.0' }], {}],
    [5, { bar: '12000.0', beat: '3000.0', pre: '187.5' }, [1, 64, { pre: '187.5', decay: '11812.5', total: '12000.0' }], {}],
  ];
  for (const [bpm, header, [bars, divisor, custom], somePicks] of cases) {
    assert.deepEqual(shown(headerTimes(bpm)), header, `header at ${bpm}`);
    assert.deepEqual(shown(reverbTimes(bpm, bars, divisor)), custom, `custom at ${bpm}`);
    const all = picks(bpm);
    for (const [label, want] of Object.entries(somePicks)) assert.equal(all[label], want, `${label} at ${bpm}`);
  }
  assert.equal(presetRows(90)[1].total, '1333.3');
});

test('the decay is never negative', () => {
  // No choice of the strips gets there; a pre-delay of a whole bar in a quarter bar would.
  assert.deepEqual(reverbTimes(120, 0.25, 1), { pre: 2000, decay: 0, total: 500 });
});

test('length labels and the choices of the strips', () => {
  assert.deepEqual(RPRESETS.map((p) => lengthLabel(p.bars)), ['¼ bar', '½ bar', '1 bar', '2 bars', '4 bars']);
  assert.equal(lengthLabel(8), '8 bars');
  assert.deepEqual(BAR_CHOICES.map((c) => [c.bars, c.text]),
    [[0.25, '¼'], [0.5, '½'], [1, '1'], [2, '2'], [4, '4'], [8, '8']]);
  assert.deepEqual(PRE_CHOICES, [256, 128, 64, 32, 16]);
});
