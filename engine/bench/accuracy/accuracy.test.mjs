// The benchmark's interval tells a real change from chance, so it must be the textbook one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { report, shareInterval } from './accuracy.mjs';

test('the 95 % interval of a share is the Wilson interval, kept within 0-100 %', () => {
  // Reference values: the Wilson interval of scipy.stats.binomtest(k, n).proportion_ci().
  for (const [k, n, lo, hi] of [[81, 100, 72.22, 87.49], [248, 315, 73.88, 82.89], [0, 10, 0, 27.75], [10, 10, 72.25, 100]]) {
    const [a, b] = shareInterval(k, n);
    assert.ok(Math.abs(a - lo) < 0.01 && Math.abs(b - hi) < 0.01, `${k}/${n}: ${a}-${b}`);
  }
});

test('the loop table keeps a loop answered exactly at another level apart from an exact one and a near miss', () => {
  const loop = (truth, bpm, relation) => ({
    clip: { bpm: truth, loopBars: 4, family: 'rock-pop', soundfont: 'a', treatment: 'clean' },
    bpm, relation, confidence: 0.5, ms: 1, snapped: { beats: 16, bars: 4 }, alternatives: [],
  });
  const text = report('fixture', [
    loop(131.25, 131.25, 'x1'), loop(183.75, 91.875, 'x1/2'), loop(87.5, 175.01, 'x2'), loop(142.5, 142.45, 'x1'),
  ]);
  const row = text.split('\n').find((l) => l.startsWith('fractional tempos'));
  // clips, exact, exact at half or double, snapped, Acc1
  assert.deepEqual(row.split(/\s{2,}/).slice(1).map(Number), [4, 1, 2, 4, 2]);
});

test('a wrong answer counts where its alternatives offer the true tempo, and a loop only when exactly', () => {
  const clip = (bpm, loopBars) => ({ bpm, loopBars, family: 'rock-pop', soundfont: 'a', treatment: 'clean' });
  const answer = (truth, bpm, relation, alternatives, loopBars = null) => ({
    clip: clip(truth, loopBars), bpm, relation, confidence: 0.3, ms: 1, snapped: null, alternatives,
  });
  const text = report('fixture', [
    answer(120, 60, 'x1/2', [119.5, 40]), answer(120, 60, 'x1/2', [40, 121]), answer(120, 60, 'x1/2', [90]),
    answer(183.75, 91.875, 'x1/2', [183.71], 4), answer(183.75, 91.875, 'x1/2', [61.25, 183.75], 4),
    answer(100, 100, 'x1', [50]),
  ]);
  const line = text.split('\n').find((l) => l.startsWith('Wrong answers whose true tempo'));
  assert.equal(line, 'Wrong answers whose true tempo is an alternative: first 2, later 2, not offered 1; loops offered it exactly: 1 of 2');
});

test('the beat grid counts a grid on the off-beats and bar lines off the bar, where a clip\'s bar lines are known', () => {
  // At 120 a beat is 0.5 s; a bar starts at barLineS.
  const answer = (beatOffset, downbeat, { meter = 4, barLineS = 0, bpm = 120 } = {}) => ({
    clip: { bpm: 120, meter, barLineS, loopBars: null, family: 'rock-pop', soundfont: 'a', treatment: 'clean' },
    bpm, beatOffset, downbeat, relation: bpm === 120 ? 'x1' : 'x2', confidence: 0.5, ms: 1, snapped: null, alternatives: [],
  });
  const text = report('fixture', [
    answer(0.51, 3), // beat -1 sits 10 ms in and starts a bar
    answer(0.02, 0), // beat 0 at 20 ms, a bar
    answer(0.51, 1), // on the beats, bar lines on beat 3
    answer(0.25, 0), // half a beat off
    answer(0.5, 0, { meter: 3 }), // on the beats; a bar of three is not judged
    answer(0.01, 2, { barLineS: -3 }), // a cut: its bars start 1 s in, two beats after beat 0
    answer(1.7, 0, { barLineS: null }), // a wandering clip: its grid is not judged
    answer(0, 0, { bpm: 240 }), // a wrong tempo: not judged
  ]);
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.startsWith('Beat grid'));
  assert.match(lines[at], /: 6 answers$/);
  assert.match(lines[at + 1], /within 1\/8 beat of the beats 5 \(83\.3 %\), half a beat off 1; median distance 10\.0 ms$/);
  assert.equal(lines[at + 2], '  bar lines on the bars (4/4, grid on the beats): 3 of 4 (75.0 %)');
});
