// Tap tempo. DOM-free: the time of a tap is passed in, so tests can drive it.
import { S, persist } from '../../shell/state.js';
import { stat } from '../../shell/stats.js';
import { renderAllNow } from '../../shell/controls.js';
import { clampBpm } from '../../shell/format.js';

/** A pause longer than this starts a new series: the player stopped and began again. */
export const TAP_SERIES_GAP_MS = 2500;
/** Taps the tempo is averaged over; older ones would drag a changed tempo behind. */
export const TAP_WINDOW = 9;

/**
 * Adds a tap at nowMs to history (times in ms, oldest first; trimmed to the
 * window) and returns whether it started a series and the series' tempo,
 * null for a lone tap. Taps 500 ms apart give 120 BPM.
 */
export function addTap(history, nowMs) {
  if (history.length > 0 && nowMs - history[history.length - 1] > TAP_SERIES_GAP_MS) history.length = 0;
  history.push(nowMs);
  if (history.length > TAP_WINDOW) history.splice(0, history.length - TAP_WINDOW);
  const started = history.length === 1;
  if (history.length < 2) return { started, bpm: null };
  let sum = 0;
  for (let i = 1; i < history.length; i++) sum += history[i] - history[i - 1];
  const meanMs = sum / (history.length - 1);
  // Math.round is exact and takes a half upward (128.5 -> 129).
  return { started, bpm: clampBpm(Math.round(60000 / meanMs)) };
}

// Shared by both tap buttons and the space bar.
const taps = [];

/** Forgets the current series (the Tempo and Space resets). */
export function clearTaps() {
  taps.length = 0;
}

/** One tap at nowMs (the page clock by default); from the second tap of a series on, sets the tempo. */
export function tap(nowMs = performance.now()) {
  const { started, bpm } = addTap(taps, nowMs);
  if (started) stat('tap-tempo');
  if (bpm === null) return;
  S.bpm = bpm;
  persist();
  renderAllNow();
}
