import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  channelMixer, clickStartS, confidenceView, foldPeaks, gridLines, mixColumns, monoMix, noteLine, peakEnvelope,
  rescaleButtons, rescaledTempo, tempoCopy, tempoText,
} from '../detect/model.js';

test('monoMix copies a single channel and averages several', () => {
  const only = new Float32Array([0.5, -0.25, 1]);
  const mono = monoMix([only]);
  assert.deepEqual([...mono], [0.5, -0.25, 1]);
  assert.notEqual(mono.buffer, only.buffer, 'the mono samples are transferred away: never the decoded storage');
  mono[0] = 0;
  assert.equal(only[0], 0.5);

  const stereo = monoMix([new Float32Array([1, 0.5, 0]), new Float32Array([0, -0.5, -1])]);
  assert.deepEqual([...stereo], [0.5, 0, -0.5]);
  assert.deepEqual([...monoMix([new Float32Array([0.3]), new Float32Array([0.3]), new Float32Array([0.3])])]
    .map((v) => +v.toFixed(6)), [0.3]);
});

test('peakEnvelope takes the largest absolute sample per column, 0 for empty columns', () => {
  // step 2.5: columns [0,2) [2,5) [5,7) [7,10)
  const mono = new Float32Array([0.1, -0.9, 0.2, 0.3, -0.4, 0.5, 0, 0.6, -0.7, 0.05]);
  assert.deepEqual([...peakEnvelope(mono, 4)].map((v) => +v.toFixed(6)), [0.9, 0.4, 0.5, 0.7]);
  // A sample on a column's first index belongs to that column, not the one before.
  assert.deepEqual([...peakEnvelope(new Float32Array([0, 0, 1, 0]), 2)], [0, 1]);
  // Fewer samples than columns: the columns between them stay empty.
  assert.deepEqual([...peakEnvelope(new Float32Array([1, -0.5]), 5)], [0, 0, 1, 0, 0.5]);
  assert.deepEqual([...peakEnvelope(new Float32Array(0), 3)], [0, 0, 0]);
  assert.equal(peakEnvelope(new Float32Array(44100), 1600).length, 1600);
});

test('mixing column by column, in any grouping, gives the whole mono mix and envelope', () => {
  const noise = (n, seed) => Float32Array.from({ length: n }, (_, i) => Math.sin(i * 12.9898 + seed * 78.233) * 0.9);
  for (const [n, channelCount, cols, groups] of [[10007, 2, 16, [1, 3, 5, 7]], [10, 1, 16, [2, 14]], [999, 3, 7, [7]]]) {
    const channels = Array.from({ length: channelCount }, (_, k) => noise(n, k + 1));
    const mono = new Float32Array(n);
    const peaks = new Float32Array(cols);
    let c = 0;
    for (const size of groups) {
      mixColumns(mono, peaks, channelMixer(channels), c, c + size);
      c += size;
    }
    assert.equal(c, cols);
    assert.deepEqual(mono, monoMix(channels), `mono of ${n} samples in ${channelCount} channels`);
    assert.deepEqual(peaks, peakEnvelope(monoMix(channels), cols), `peaks of ${n} samples in ${cols} columns`);
    // The same envelope from pieces of the mix, of sizes that do not follow the columns.
    const folded = new Float32Array(cols);
    for (let at = 0, k = 0; at < n; k++) {
      const size = [1, 97, 4096, 3][k % 4];
      foldPeaks(folded, n, mono.subarray(at, at + size), at);
      at += size;
    }
    assert.deepEqual(folded, peaks, `folded peaks of ${n} samples in ${cols} columns`);
  }
});

test('shown tempo, its copy value and the halving and doubling labels', () => {
  const cases = [
    // bpm, shown, copied, ÷2 text, ÷2 off, ×2 text, ×2 off
    [127.5, '127.50', '127.5', '÷2 → 63.8', false, '×2 → 255', false],
    [128, '128', '128', '÷2 → 64', false, '×2 → 256', false],
    [127.504, '127.50', '127.5', '÷2 → 63.8', false, '×2 → 255.0', false], // 255.008 is not whole at 0.01
    [119.996, '120', '120', '÷2 → 60', false, '×2 → 240.0', false],
    [210, '210', '210', '÷2 → 105', false, '×2', true],
    [200, '200', '200', '÷2 → 100', false, '×2 → 400', false],
    [38, '38', '38', '÷2', true, '×2 → 76', false],
    [40, '40', '40', '÷2 → 20', false, '×2 → 80', false],
  ];
  for (const [bpm, shown, copied, half, halfOff, double, doubleOff] of cases) {
    assert.equal(tempoText(bpm), shown, `${bpm} shown`);
    assert.equal(tempoCopy(bpm), copied, `${bpm} copied`);
    const b = rescaleButtons(bpm);
    assert.deepEqual([b.half.text, b.half.disabled, b.double.text, b.double.disabled],
      [half, halfOff, double, doubleOff], `${bpm} buttons`);
  }
});

test('halving 76 gives 38, halving again is refused; doubling past 400 is refused', () => {
  const once = rescaledTempo(76, 0.5);
  assert.equal(once, 38);
  assert.equal(rescaledTempo(once, 0.5), null);
  assert.equal(rescaledTempo(210, 2), null);
  assert.equal(rescaledTempo(200, 2), 400);
});

test('confidence word, percentage and bar class', () => {
  const cases = [
    [0.7, 'High · 70%', ''],
    [1, 'High · 100%', ''],
    [0.6949, 'Medium · 69%', 'mid'],
    [0.45, 'Medium · 45%', 'mid'],
    [0.449, 'Low · 45%', 'low'],
    [0, 'Low · 0%', 'low'],
  ];
  for (const [c, text, cls] of cases) {
    const v = confidenceView(c);
    assert.deepEqual([v.text, v.cls, v.percent], [text, cls, Number(text.match(/\d+/)[0])], String(c));
  }
});

test('the note line names only what applies', () => {
  const base = { name: 'loop.wav', duration: 16.04, snapped: null, confidence: 0.9, alternatives: [] };
  assert.equal(noteLine(base), 'loop.wav · 16.0 s');
  assert.equal(noteLine({ ...base, snapped: { beats: 32, bars: 8 } }),
    'loop.wav · 16.0 s · file length fits exactly 8 bars — tempo snapped to the loop');
  assert.equal(noteLine({ ...base, confidence: 0.69 }),
    'loop.wav · 16.0 s · check the grid against the waveform; ÷2 and ×2 fix octave mistakes');
  assert.equal(noteLine({ ...base, alternatives: [63.97, 85.3, 256] }),
    'loop.wav · 16.0 s · also plausible: 63.97, 85.3, 256 BPM');
  assert.equal(noteLine({ ...base, snapped: { beats: 64, bars: 16 }, confidence: 0.2, alternatives: [95] }),
    'loop.wav · 16.0 s · file length fits exactly 16 bars — tempo snapped to the loop · ' +
    'check the grid against the waveform; ÷2 and ×2 fix octave mistakes · also plausible: 95 BPM');
});

test('grid density follows the spacing of beats and bars', () => {
  const at = (durationS) => gridLines({ bpm: 120, offsetS: 0, downbeat: 0, durationS, widthPx: 800 });
  const short = at(30);
  assert.equal(short.mode, 'beats');
  assert.equal(short.lines.length, 61); // beats at 0, 0.5 … 30 s
  assert.ok(Math.abs(short.lines[1].x - short.lines[0].x - 13.333) < 0.001);
  assert.equal(short.lines.filter((l) => l.bar).length, 16);

  const long = at(300);
  assert.equal(long.mode, 'bars');
  assert.ok(long.lines.length > 0 && long.lines.every((l) => l.bar));
  assert.equal(long.lines.length, 151);

  assert.deepEqual(at(600), { mode: 'none', lines: [] });
  // The limits: beats 5 px apart at 80 s, bars at 320 s.
  assert.equal(at(80).mode, 'beats');
  assert.equal(at(80.1).mode, 'bars');
  assert.equal(at(320).mode, 'bars');
  assert.equal(at(320.1).mode, 'none');
});

test('bar lines start at the downbeat, before beat 0 too', () => {
  // Beat 0 at 5 s, 0.5 s apart: beats −10 … 10 lie inside 0 … 10 s.
  const grid = gridLines({ bpm: 120, offsetS: 5, downbeat: 2, durationS: 10, widthPx: 800 });
  const beats = grid.lines.map((l) => l.beat);
  assert.equal(beats[0], -10);
  assert.equal(beats.at(-1), 10);
  assert.deepEqual(grid.lines.filter((l) => l.bar).map((l) => l.beat), [-10, -6, -2, 2, 6, 10]);
  const x = (b) => grid.lines.find((l) => l.beat === b).x;
  assert.equal(x(0), 400);
  assert.equal(x(-10), 0);
  // No grid for a degenerate record rather than an endless walk.
  assert.equal(gridLines({ bpm: 0, offsetS: 0, downbeat: 0, durationS: 10, widthPx: 800 }).mode, 'none');
});

test('a click on the waveform starts no later than 0.2 s before the end', () => {
  assert.equal(clickStartS(800, 800, 10), 9.8);
  assert.equal(clickStartS(400, 800, 10), 5);
  assert.equal(clickStartS(-3, 800, 10), 0);
  assert.equal(clickStartS(50, 100, 0.1), 0);
});
