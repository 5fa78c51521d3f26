import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../shell/state.js';
import { setRenderAll } from '../shell/controls.js';
import { TEMPO_DIVISIONS, divisionMs, tempoHz } from '../tools/tempo/divisions.js';
import { addTap, clearTaps, tap } from '../tools/tempo/tap.js';

// The statistics module reports through the tracker's global; record the event names.
const events = [];
globalThis.location = { protocol: 'http:', pathname: '/' };
globalThis.umami = { track: (payload) => events.push(payload({}).name) };
let renders = 0;
setRenderAll(() => renders++);

beforeEach(() => {
  clearTaps();
  S.bpm = 120;
  events.length = 0;
  renders = 0;
});

/** Taps at the given times; returns the tempo after each tap. */
function tapAt(times) {
  return times.map((t) => {
    tap(t);
    return S.bpm;
  });
}

test('tap tempo: intervals give the tempo, rounded and clamped', () => {
  const cases = [
    // [name, tap times ms, tempo after the last tap]
    ['500 ms gaps', [0, 500], 120],
    ['500 ms gaps, longer series', [0, 500, 1000, 1500], 120],
    ['20 ms gaps clamp to 400', [0, 20, 40], 400],
    ['2400 ms gaps', [0, 2400, 4800], 25],
    ['a gap of exactly 2500 ms still counts', [0, 2500], 24],
    ['uneven gaps average (60000 / 466.67 = 128.57)', [0, 466, 933, 1400], 129],
    ['a half rounds up (60000 / 320 = 187.5)', [10000, 10320], 188],
  ];
  for (const [name, times, want] of cases) {
    clearTaps();
    S.bpm = 77;
    const seen = tapAt(times);
    assert.equal(seen.at(-1), want, name);
  }
});

test('a single tap changes nothing and renders nothing', () => {
  S.bpm = 77;
  tap(1000);
  assert.equal(S.bpm, 77);
  assert.equal(renders, 0);
});

test('a gap of more than 2500 ms starts a new series', () => {
  S.bpm = 77;
  const seen = tapAt([0, 500, 3100]);
  assert.deepEqual(seen, [77, 120, 120]);
  // The new series counts from 3100: 3100 -> 3700 is 100 BPM.
  assert.equal(tapAt([3700])[0], 100);
});

test('only the last nine taps count', () => {
  const times = [0, 1000];
  for (let t = 1400; t <= 4200; t += 400) times.push(t);
  assert.equal(times.length, 10);
  const seen = tapAt(times);
  // Nine taps average 475 ms (126 BPM). At the tenth, all ten would average
  // 466.67 ms (129 BPM); the last nine are 400 ms apart.
  assert.equal(seen[8], 126);
  assert.equal(seen[9], 150);
});

test('"tap-tempo" is sent once per series, and every tempo change renders', () => {
  tapAt([0, 500, 1000, 1500]);
  assert.deepEqual(events, ['tap-tempo']);
  assert.equal(renders, 3);
  tapAt([5000, 5500]);
  assert.deepEqual(events, ['tap-tempo', 'tap-tempo']);
  clearTaps();
  tapAt([5600]);
  assert.deepEqual(events, ['tap-tempo', 'tap-tempo', 'tap-tempo']);
});

test('the tap history keeps at most nine taps', () => {
  const history = [];
  for (let i = 0; i < 20; i++) addTap(history, i * 100);
  assert.deepEqual(history, [1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900]);
  assert.deepEqual(addTap([], 5), { started: true, bpm: null });
});

test('tempoHz keeps 4 decimals below 0.1 Hz, 3 below 1 Hz, else 2', () => {
  const cases = [
    [64000, '0.0156'], [384000, '0.0026'], [10100, '0.0990'], [10001, '0.1000'], [10000, '0.100'], [2000, '0.500'],
    [1001, '0.999'], [1000, '1.00'], [3.90625, '256.00'], [1.171875, '853.33'], [8, '125.00'],
  ];
  for (const [ms, want] of cases) assert.equal(tempoHz(ms), want, `${ms} ms`);
});

test('the matrix divisions and their lengths', () => {
  assert.equal(TEMPO_DIVISIONS.length, 15);
  assert.equal(new Set(TEMPO_DIVISIONS.map(([a, b]) => a / b)).size, 15);
  assert.deepEqual([TEMPO_DIVISIONS[0], TEMPO_DIVISIONS[5], TEMPO_DIVISIONS[14]], [[32, 1], [1, 1], [1, 512]]);
  assert.deepEqual(divisionMs(500, 1, 1), { straight: 2000, dotted: 3000, triplet: 4000 / 3 });
  assert.equal(divisionMs(500, 1, 128).straight, 15.625);
  assert.equal(divisionMs(500, 1, 64).dotted, 46.875);
  assert.equal(divisionMs(3000, 32, 1).straight, 384000);
});
