// Work that can wait for a quiet moment of the page's thread.

/**
 * Calls `fn` when the page is idle, or after `timeoutMs` on a busy page; where the web view
 * has no idle callbacks, after `fallbackMs`.
 */
export function whenIdle(fn, timeoutMs, fallbackMs = 0) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout: timeoutMs });
  else setTimeout(fn, fallbackMs);
}
