// What one detection cost, phase by phase, and the longest stretch during it in
// which the page's thread could not answer (a frozen window). Printed as one
// console line per result, which the desktop host shows when traced and the
// benchmarks read. And when the page has painted, for work that waits for it.

// The probe's period; a gap beyond it is time the thread was held.
const PROBE_MS = 10;

/** Starts the clock at a file's arrival: {mark(name), finish() → {phase: ms, longestGapMs}}. */
export function detectionClock() {
  const t0 = performance.now();
  const marks = {};
  let last = t0;
  let longestGapMs = 0;
  const beat = () => {
    const now = performance.now();
    longestGapMs = Math.max(longestGapMs, now - last - PROBE_MS);
    last = now;
  };
  const probe = setInterval(beat, PROBE_MS);
  return {
    mark(name) {
      marks[name] = Math.round(performance.now() - t0);
    },
    finish() {
      clearInterval(probe);
      beat();
      return { ...marks, longestGapMs: Math.round(Math.max(0, longestGapMs)) };
    },
  };
}

/** Resolves once the page has painted what it shows now; a hidden window, which gets no frames, after 50 ms. */
export const nextFrame = () => new Promise((resolve) => {
  requestAnimationFrame(() => setTimeout(resolve, 0));
  setTimeout(resolve, 50);
});
