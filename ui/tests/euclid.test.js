import { test } from 'node:test';
import assert from 'node:assert/strict';
import { euclid, parsePreset, stepControl, stepMs } from '../tools/rhythm/euclid.js';

const show = (pattern) => pattern.map((h) => (h ? 'x' : '.')).join('');

test('euclid: worked patterns, rotations and the ends of k', () => {
  const cases = [
    [3, 8, 0, 'x..x..x.'],
    [5, 8, 0, 'x.x.xx.x'],
    [7, 12, 0, 'x.x.x.xx.x.x'],
    [5, 16, 0, 'x...x..x..x..x..'],
    [4, 9, 0, 'x..x.x.x.'],
    [3, 8, 1, '.x..x..x'],
    [3, 8, 2, 'x.x..x..'],
    // Rotations reduce modulo n, negative ones included.
    [3, 8, 9, '.x..x..x'],
    [3, 8, 8, 'x..x..x.'],
    [3, 8, -1, '..x..x.x'],
    [3, 8, -17, '..x..x.x'],
    [3, 8, 1e6 + 2, 'x.x..x..'],
    [0, 8, 0, '........'],
    [0, 8, 3, '........'],
    [8, 8, 5, 'xxxxxxxx'],
    [1, 1, 0, 'x'],
    [0, 1, 0, '.'],
    [1, 5, 0, 'x....'],
    [16, 16, 0, 'x'.repeat(16)],
  ];
  for (const [k, n, rot, expected] of cases) {
    assert.equal(show(euclid(k, n, rot)), expected, `E(${k},${n}) rotated ${rot}`);
  }
});

test('euclid: every k over every n has k hits, the first on step 0', () => {
  for (let n = 1; n <= 16; n++) {
    for (let k = 0; k <= n; k++) {
      const p = euclid(k, n, 0);
      assert.equal(p.length, n);
      assert.equal(p.filter(Boolean).length, k, `E(${k},${n})`);
      if (k > 0) assert.equal(p[0], true);
    }
  }
});

test('stepMs at 120 and 90 BPM, with the tempo clamped to 20..400', () => {
  const cases = [
    [120, 4, 500], [120, 8, 250], [120, 16, 125],
    [90, 16, 166.66666666666666], [90, 4, 666.6666666666666],
    [400, 16, 37.5], [1000, 16, 37.5], [5, 4, 3000],
  ];
  for (const [bpm, note, ms] of cases) assert.ok(Math.abs(stepMs(bpm, note) - ms) < 1e-9, `${bpm} BPM 1/${note}`);
});

test('controls clamp without wrapping and pull k and r into n', () => {
  const cases = [
    [{ n: 16, k: 3, r: 0 }, 'n+', { n: 16, k: 3, r: 0 }],
    [{ n: 1, k: 1, r: 0 }, 'n-', { n: 1, k: 1, r: 0 }],
    [{ n: 8, k: 0, r: 0 }, 'k-', { n: 8, k: 0, r: 0 }],
    [{ n: 8, k: 8, r: 0 }, 'k+', { n: 8, k: 8, r: 0 }],
    [{ n: 8, k: 3, r: 0 }, 'r-', { n: 8, k: 3, r: 0 }],
    [{ n: 8, k: 3, r: 7 }, 'r+', { n: 8, k: 3, r: 7 }],
    [{ n: 8, k: 3, r: 6 }, 'r+', { n: 8, k: 3, r: 7 }],
    // Lowering n below k or r + 1 pulls them down.
    [{ n: 8, k: 8, r: 7 }, 'n-', { n: 7, k: 7, r: 6 }],
    [{ n: 2, k: 2, r: 1 }, 'n-', { n: 1, k: 1, r: 0 }],
    [{ n: 8, k: 3, r: 2 }, 'k+', { n: 8, k: 4, r: 2 }],
    [{ n: 8, k: 3, r: 2 }, 'n+', { n: 9, k: 3, r: 2 }],
  ];
  for (const [from, code, to] of cases) {
    assert.deepEqual(stepControl(from, code), to, `${JSON.stringify(from)} ${code}`);
  }
});

test('preset values parse to k and n; the placeholder and junk do not', () => {
  assert.deepEqual(parsePreset('5,8'), { k: 5, n: 8 });
  assert.deepEqual(parsePreset('7,12'), { k: 7, n: 12 });
  for (const v of ['', undefined, '9,8', '3,17', '3,0', 'x,8', '3, 8']) assert.equal(parsePreset(v), null, String(v));
});
