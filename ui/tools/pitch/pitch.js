// The Pitch tool: the concert pitch, typed or slid, and every note's
// frequency at it. The concert pitch is shared: other tools tune to it.
import { S, DEFAULTS } from '../../shell/state.js';
import { registerTool } from '../../shell/registry.js';
import { bindLiveNumber, bindRange, byId, setMetric, setVal } from '../../shell/controls.js';
import { compact, f1, noteHz } from '../../shell/format.js';
import { A4_MAX, A4_MIN, OCTAVES, REF_OCTAVE, REF_PC, pitchRows } from './matrix.js';

const MARKER_NATURAL = 'var(--teal)';
const MARKER_SHARP = 'rgba(0,0,0,0.2)';

const MATRIX_HEAD = '<tr><th>Note</th>' +
  OCTAVES.map((o) => `<th${o === REF_OCTAVE ? ' class="ref"' : ''}>${o}</th>`).join('') + '</tr>';

function matrixRow({ pc, name, sharp, hz }) {
  const classes = [sharp ? 'sharp' : '', pc % 2 === 1 ? 'stripe' : ''].filter(Boolean).join(' ');
  const cells = hz.map((v, i) => {
    const text = f1(v);
    const ref = pc === REF_PC && OCTAVES[i] === REF_OCTAVE ? ' class="ref"' : '';
    return `<td${ref} data-cv="${text}">${text}</td>`;
  }).join('');
  return `<tr${classes ? ` class="${classes}"` : ''}><td><span class="marker" style="background:` +
    `${sharp ? MARKER_SHARP : MARKER_NATURAL}"></span>${name}</td>${cells}</tr>`;
}

export function renderPitch() {
  const a4 = S.a4;
  setVal('p-a4', compact(a4));
  // The slider snaps a fractional pitch (432.5) to its nearest step by itself.
  const slider = byId('p-slider');
  if (slider) slider.value = String(a4);
  setMetric('p-m1', f1(a4));
  setMetric('p-m2', f1(noteHz(0, 4, a4)));
  setMetric('p-m3', f1(noteHz(9, 3, a4)));
  const table = byId('p-table');
  if (table) table.innerHTML = MATRIX_HEAD + pitchRows(a4).map(matrixRow).join('');
}

function bindPitch() {
  const apply = (v) => {
    S.a4 = v;
  };
  bindLiveNumber('p-a4', A4_MIN, A4_MAX, apply);
  bindRange('p-slider', apply);
}

function resetPitch() {
  S.a4 = DEFAULTS.a4;
}

registerTool({ key: 'pitch', bind: bindPitch, render: renderPitch, reset: resetPitch });
