import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { startStepper } from '../shell/stepper.js';

test('steps keep to start + n × period, late wake-ups included, and stop when told', () => {
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1000 });
  try {
    const fired = [];
    let lateBy = 0;
    const stop = startStepper(37.5, (n) => {
      fired.push([n, Date.now() - 1000]);
      if (n === 3) lateBy = 50; // step 4 (due at 150) wakes late, at 164
      if (n === 6) stop();
    }, () => Date.now());
    for (let t = 0; t < 400; t++) {
      if (lateBy > 0) {
        // Simulate a busy thread: the clock moves on before timers run.
        mock.timers.setTime(Date.now() + lateBy);
        lateBy = 0;
      }
      mock.timers.tick(1);
    }
    // Millisecond ticks: each step fires on the first tick at or after its due time.
    assert.deepEqual(fired, [[1, 38], [2, 75], [3, 113], [4, 164], [5, 188], [6, 225]]);
  } finally {
    mock.timers.reset();
  }
});
