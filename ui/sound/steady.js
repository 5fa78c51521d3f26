// A repeating timer for players that must keep their tempo. Tick n is due at
// start + n × period and every timeout is computed afresh from that, so a
// fractional period (937.5 ms at 128 BPM) never loses its fraction and a late
// tick never pushes the later ones back. An interval timer counts whole
// milliseconds and drifts by the remainder at every step.

const platformClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
};

/**
 * The tick that follows `slot` and how long to wait for it at nowMs (all ms).
 * Waits round up, so a tick never fires before its time. A stall longer than
 * a period (a throttled, hidden window) skips the slots already past instead
 * of playing them all at once: nextTick(0, 1000, 0, 2500) = {slot: 3, delayMs: 500}.
 */
export function nextTick(startMs, periodMs, slot, nowMs) {
  const passed = Math.floor((nowMs - startMs) / periodMs);
  const next = Math.max(slot + 1, passed + 1);
  return { slot: next, delayMs: Math.max(0, Math.ceil(startMs + next * periodMs - nowMs)) };
}

/**
 * Calls onTick every periodMs from now on (the first call one period from
 * now) until the returned stop function is called, also from inside onTick.
 */
export function startSteady(periodMs, onTick, clock = platformClock) {
  const startMs = clock.now();
  let slot = 0;
  let handle = null;
  let stopped = false;
  const schedule = () => {
    const next = nextTick(startMs, periodMs, slot, clock.now());
    handle = clock.setTimeout(() => {
      slot = next.slot;
      onTick();
      if (!stopped) schedule();
    }, next.delayMs);
  };
  schedule();
  return () => {
    stopped = true;
    clock.clearTimeout(handle);
  };
}
