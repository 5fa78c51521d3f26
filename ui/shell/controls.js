// Small controls every tool shares: copy with feedback, metric tiles, live
// number fields, focus-safe field writes and slider fills.
import { persist } from './state.js';
import { stat } from './stats.js';

const COPY_FEEDBACK_MS = 700;

let renderAllHook = () => {};
/** The frame hands in its render-all pass (avoids an import cycle). */
export function setRenderAll(fn) {
  renderAllHook = fn;
}
export const renderAllNow = () => renderAllHook();

export const byId = (id) => document.getElementById(id);

/** Copies text (fire and forget) and shows feedback on el for 700 ms. */
export function copyValue(text, el, mark) {
  stat('copy');
  try {
    const pending = navigator.clipboard?.writeText(String(text));
    pending?.catch?.(() => {});
  } catch {
    // No clipboard: nothing is copied, the feedback still shows.
  }
  if (!el) return;
  el.classList.add('copied');
  if (el.dataset.prev === undefined) el.dataset.prev = el.textContent;
  el.textContent = mark || 'Copied';
  setTimeout(() => {
    el.classList.remove('copied');
    if (el.dataset.prev !== undefined) {
      el.textContent = el.dataset.prev;
      delete el.dataset.prev;
    }
    renderAllHook();
  }, COPY_FEEDBACK_MS);
}

/** Writes an element's text; while "Copied" shows there, the text waits in dataset.prev. */
export function setCopyableText(el, text) {
  if (el.dataset.prev !== undefined) el.dataset.prev = text;
  else el.textContent = text;
}

/** Sets a tile's value and stamps its copy text on the tile. */
export function setMetric(id, text, cv) {
  const v = byId(id);
  if (!v) return;
  setCopyableText(v, text);
  const tile = v.closest('.metric');
  if (tile) tile.dataset.cv = cv ?? text;
}

/** Writes a field unless the user is typing in it (a rewrite would move the caret). */
export function setVal(id, v) {
  const el = byId(id);
  if (el && document.activeElement !== el) el.value = String(v);
}

/**
 * A number field that applies its value while the user types; values out of
 * min..max are ignored until commit, which clamps them.
 */
export function bindLiveNumber(id, min, max, apply) {
  const el = byId(id);
  if (!el) return;
  const fallback = /a4|ref/.test(id) ? 440 : 120;
  el.addEventListener('input', () => {
    const v = parseFloat(el.value);
    if (!Number.isFinite(v) || v < min || v > max) return;
    apply(v);
    persist();
    renderAllHook();
  });
  el.addEventListener('change', () => {
    const parsed = parseFloat(el.value);
    const v = Number.isFinite(parsed) ? Math.min(max, Math.max(min, parsed)) : fallback;
    apply(v);
    persist();
    // A commit by Enter keeps the focus, so the render would leave "1000" standing.
    el.value = String(v);
    renderAllHook();
  });
}

/** A slider that applies its value on every move, then saves and renders everything. */
export function bindRange(id, apply) {
  byId(id)?.addEventListener('input', (e) => {
    apply(Number(e.target.value));
    persist();
    renderAllHook();
  });
}

/** Writes a slider's filled share into --fill, e.g. "50.000%". */
export function paintRange(el) {
  const min = el.min === '' ? 0 : parseFloat(el.min);
  const max = el.max === '' ? 100 : parseFloat(el.max);
  const share = max > min ? (parseFloat(el.value) - min) / (max - min) : 0;
  el.style.setProperty('--fill', (share * 100).toFixed(3) + '%');
}

export function paintRanges() {
  for (const el of document.querySelectorAll('input[type="range"]')) paintRange(el);
}
