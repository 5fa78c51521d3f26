// The Tempo tool: the shared tempo as note lengths (ms) and rates (Hz),
// typed, slid or tapped.
import { S, DEFAULTS } from '../../shell/state.js';
import { registerTool } from '../../shell/registry.js';
import { bindLiveNumber, bindRange, byId, setMetric, setVal } from '../../shell/controls.js';
import { BPM_MAX, BPM_MIN, compact, f2 } from '../../shell/format.js';
import { TEMPO_DIVISIONS, divisionMs, tempoHz } from './divisions.js';
import { clearTaps, tap } from './tap.js';

export { clearTaps, tap };

// Tools whose tempo controls the space bar taps.
const SPACE_TAP_TABS = new Set(['tempo', 'space']);
const NOTEBAR_WHOLE = 'var(--teal)';
const NOTEBAR_QUARTER = 'var(--saffron)';
const NOTEBAR_OTHER = 'rgba(0,0,0,0.2)';

/** Binds a tempo field and its slider (the Tempo tool's pair and the Space tool's). */
export function bindBpm(fieldId, sliderId) {
  const apply = (v) => {
    S.bpm = v;
  };
  bindLiveNumber(fieldId, BPM_MIN, BPM_MAX, apply);
  bindRange(sliderId, apply);
}

const isTypingTarget = (el) =>
  el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;

function onSpaceKey(e) {
  if (e.code !== 'Space' || !SPACE_TAP_TABS.has(S.tab) || isTypingTarget(document.activeElement)) return;
  // Also keeps a focused button from being pressed by the same key.
  e.preventDefault();
  // A held key repeats about 30 times a second and would race the tempo to 400.
  if (!e.repeat) tap();
}

function matrixRow([a, b], i, quarterMs) {
  const { straight, dotted, triplet } = divisionMs(quarterMs, a, b);
  const classes = [i % 2 === 1 ? 'stripe' : '', a === 1 && b === 1 ? 'whole-note' : ''].filter(Boolean).join(' ');
  const bar = a === 1 && b === 1 ? NOTEBAR_WHOLE : a === 1 && b === 4 ? NOTEBAR_QUARTER : NOTEBAR_OTHER;
  const msCell = (ms) => `<td data-cv="${f2(ms)}">${f2(ms)} ms</td>`;
  const hz = tempoHz(straight);
  return `<tr${classes ? ` class="${classes}"` : ''}><td><span class="notebar" style="background:${bar}"></span>${a}/${b}</td>` +
    `${msCell(straight)}${msCell(dotted)}${msCell(triplet)}<td class="hz" data-cv="${hz}">${hz}</td></tr>`;
}

const MATRIX_HEAD = '<tr><th>Note</th><th>Straight</th><th>Dotted</th><th>Triplet</th><th>Hz</th></tr>';

export function renderTempo() {
  const quarterMs = 60000 / S.bpm;
  setVal('t-bpm', compact(S.bpm));
  // The slider snaps to its step and range by itself (128.5 shows as 129).
  const slider = byId('t-slider');
  if (slider) slider.value = String(S.bpm);
  setMetric('t-m1', `${f2(quarterMs)} ms`, f2(quarterMs));
  setMetric('t-m2', `${f2(quarterMs / 2 * 1.5)} ms`, f2(quarterMs / 2 * 1.5));
  setMetric('t-m3', f2(1000 / (quarterMs / 4)));
  const table = byId('t-table');
  if (table) table.innerHTML = MATRIX_HEAD + TEMPO_DIVISIONS.map((d, i) => matrixRow(d, i, quarterMs)).join('');
}

function bindTempo() {
  bindBpm('t-bpm', 't-slider');
  byId('t-tap')?.addEventListener('click', () => tap());
  document.addEventListener('keydown', onSpaceKey);
}

function resetTempo() {
  clearTaps();
  S.bpm = DEFAULTS.bpm;
}

registerTool({ key: 'tempo', bind: bindTempo, render: renderTempo, reset: resetTempo });
