// The benchmark's interval tells a real change from chance, so it must be the textbook one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { shareInterval } from './accuracy.mjs';

test('the 95 % interval of a share is the Wilson interval, kept within 0-100 %', () => {
  // Reference values: the Wilson interval of scipy.stats.binomtest(k, n).proportion_ci().
  for (const [k, n, lo, hi] of [[81, 100, 72.22, 87.49], [248, 315, 73.88, 82.89], [0, 10, 0, 27.75], [10, 10, 72.25, 100]]) {
    const [a, b] = shareInterval(k, n);
    assert.ok(Math.abs(a - lo) < 0.01 && Math.abs(b - hi) < 0.01, `${k}/${n}: ${a}-${b}`);
  }
});
