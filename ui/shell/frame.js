// The frame the seven tools hang in: tabs, the render-all pass, Reset, the
// summary and the document-level handlers of the shared controls.
import { S, persist } from './state.js';
import { stat } from './stats.js';
import { compact, clampBpm } from './format.js';
import { TOOL_KEYS } from './toolmeta.js';
import { allTools, tool } from './registry.js';
import { renderPrivacy, bindPrivacy } from './privacy.js';
import { byId, copyValue, paintRange, paintRanges, setRenderAll } from './controls.js';

export function renderSummary() {
  const el = byId('summary');
  if (!el) return;
  const quarterMs = 60000 / clampBpm(S.bpm);
  el.textContent = `A4 = ${compact(S.a4)} Hz\n${compact(S.bpm)} BPM = ${compact(quarterMs)} ms`;
}

/** Summary, privacy line, every tool in sidebar order, then the slider fills. */
export function renderAll() {
  renderSummary();
  renderPrivacy();
  for (const key of TOOL_KEYS) tool(key)?.render?.();
  paintRanges();
}
setRenderAll(renderAll);

export function stopAllPlayers() {
  for (const t of allTools()) for (const stop of t.stops) stop();
}

/** Marks exactly the entry and the section of `key` active. */
export function activate(key) {
  for (const el of document.querySelectorAll('.tool[data-tab], section.tab')) {
    const elKey = el.dataset.tab ?? el.id.slice('tab-'.length);
    el.classList.toggle('active', elKey === key);
  }
}

export function switchTab(key) {
  S.tab = key;
  stat('tool-' + key);
  persist();
  stopAllPlayers();
  activate(key);
  renderAll();
}

/** Reset of one tool by its tab key; unknown keys do nothing. */
export function resetSection(key) {
  const t = tool(key);
  if (!t?.reset) return;
  for (const stop of t.stops) stop();
  t.reset();
  persist();
  renderAll();
}

const isTextField = (el) =>
  el instanceof HTMLInputElement && (el.type === 'number' || el.type === 'text');

/** Document-level delegation for every shared control; bound once. */
export function bindFrame() {
  bindPrivacy();
  document.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const focused = document.activeElement;
    // Leaving a field commits it (its change event), wherever the click lands.
    if (isTextField(focused) && target !== focused) focused.blur();
    if (!target) return;
    const entry = target.closest('.tool[data-tab]');
    if (entry) {
      switchTab(entry.dataset.tab);
      return;
    }
    const reset = target.closest('[data-reset]');
    if (reset) {
      resetSection(reset.dataset.reset);
      return;
    }
    const copyEl = target.closest('[data-cv]');
    if (copyEl) {
      const feedback = copyEl.querySelector('.v, .a') ?? copyEl;
      copyValue(copyEl.dataset.cv, feedback, copyEl.dataset.mark);
    }
  });
  document.addEventListener('contextmenu', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[data-ccv]') : null;
    if (!el) return;
    e.preventDefault();
    const feedback = el.querySelector('[data-ccv-mark], .a') ?? el;
    copyValue(el.dataset.ccv, feedback, el.dataset.mark);
  });
  document.addEventListener('input', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === 'range') paintRange(e.target);
  });
  // Keyboard users reach entries and resets too.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const entry = e.target instanceof Element ? e.target.closest('.tool[data-tab]') : null;
    if (entry) switchTab(entry.dataset.tab);
  });
}
