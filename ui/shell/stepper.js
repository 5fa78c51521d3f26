// The step timer of the players. Step n is due at start + n × period and each
// wait is computed afresh from the clock, so neither a period with a fraction
// of a millisecond (which an interval timer truncates) nor a late wake-up
// adds up to drift over a run.

/**
 * Calls onStep(n) for n = 1, 2, 3, … at start + n × periodMs, where start is
 * the moment of the call; the caller handles step 0 itself. Returns stop(),
 * which onStep may call to end the run. With periodMs 220, step 3 is due at
 * 660 ms; if step 2 fired late, at 470 ms, step 3 still waits only until 660.
 */
export function startStepper(periodMs, onStep, now = () => performance.now()) {
  const start = now();
  let n = 0;
  let handle = null;
  let running = true;
  const scheduleNext = () => {
    n += 1;
    handle = setTimeout(fire, Math.max(0, start + n * periodMs - now()));
  };
  function fire() {
    handle = null;
    onStep(n);
    if (running) scheduleNext();
  }
  scheduleNext();
  return () => {
    running = false;
    if (handle !== null) clearTimeout(handle);
    handle = null;
  };
}
