// The step table as markup. DOM-free: the render writes the string whole and
// marks the playing row apart, so a player step rewrites nothing else.
import { f1, f2 } from '../../shell/format.js';
import { comparison, scaleStep } from './scale.js';

const MARKER_END = 'var(--lake)';
const MARKER_INNER = 'rgba(0,0,0,0.2)';
const HEAD_12TET = 'Nearest 12-TET';
const HEAD_JUST = 'Nearest just interval';

function stepRow(step, n, mode) {
  const { k, hz, ratio, cents } = step;
  const last = k === n;
  const marker = k === 0 || last ? MARKER_END : MARKER_INNER;
  const cmp = comparison(step, mode);
  const name = cmp.name ? ` <span class="et-jname">· ${cmp.name}</span>` : '';
  // The row keeps the full-precision frequency for auditioning; the cells
  // copy what they show, the ratio one decimal finer.
  return `<tr data-k="${k}" data-hz="${hz}"${k % 2 === 1 ? ' class="stripe"' : ''}>` +
    `<td><span class="marker" style="background:${marker}"></span>${last ? 'octave' : k}</td>` +
    `<td class="et-hz" data-cv="${f2(hz)}">${f2(hz)} Hz</td>` +
    `<td data-cv="${ratio.toFixed(5)}">×${ratio.toFixed(4)}</td>` +
    `<td data-cv="${f1(cents)}">${f1(cents)} ¢</td>` +
    `<td class="et-cmp" style="color:${cmp.color}">${cmp.main}${name} ${cmp.drift}</td></tr>`;
}

/**
 * The table of the n + 1 steps from refHz to its octave, compared in mode
 * "12tet" or "just"; a4Hz places the steps on the 12-TET grid.
 */
export function stepTableHtml({ n, refHz, a4Hz, mode }) {
  const rows = [];
  for (let k = 0; k <= n; k++) rows.push(stepRow(scaleStep(k, n, refHz, a4Hz), n, mode));
  return `<thead><tr><th>Step</th><th>Frequency</th><th>Ratio</th><th>Cents</th>` +
    `<th>${mode === 'just' ? HEAD_JUST : HEAD_12TET}</th></tr></thead><tbody>${rows.join('')}</tbody>`;
}
