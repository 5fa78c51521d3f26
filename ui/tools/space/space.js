// The Space tool: the shared tempo as reverb pre-delay, decay and total
// times and as delay times, with its own copy of the tempo controls.
import { S, DEFAULTS, persist } from '../../shell/state.js';
import { registerTool } from '../../shell/registry.js';
import { byId, setCopyableText, setMetric, setVal } from '../../shell/controls.js';
import { compact, f1 } from '../../shell/format.js';
import { bindBpm, clearTaps, tap } from '../tempo/tempo.js';
import {
  BAR_CHOICES, DPICKS, PRE_CHOICES, RPRESETS, delayMs, headerTimes, lengthLabel, reverbTimes,
} from './times.js';

const ms = (v) => `${f1(v)} ms`;
const msCell = (v, cls) => `<td${cls ? ` class="${cls}"` : ''} data-cv="${f1(v)}">${ms(v)}</td>`;

const TABLE_HEAD = '<tr><th>Space</th><th>Pre-delay</th><th>Decay</th><th>Total</th></tr>';

function reverbRow(preset, i) {
  const { pre, decay, total } = reverbTimes(S.bpm, preset.bars, preset.divisor);
  const sub = `${preset.use} · ${lengthLabel(preset.bars)} · pre 1/${preset.divisor}`;
  return `<tr${i % 2 === 1 ? ' class="stripe"' : ''}><td><span class="marker" style="background:var(--dusk)"></span>` +
    `${preset.name}<div class="subline">${sub}</div></td>${msCell(pre)}${msCell(decay, 'decay')}${msCell(total)}</tr>`;
}

function delayChip(pick) {
  const t = delayMs(S.bpm, pick);
  return `<div class="chip" data-cv="${f1(t)}"><span class="b">${pick.label}</span><span class="a">${ms(t)}</span></div>`;
}

/** A result tile's value and copy text. */
function setTile(el, v) {
  setCopyableText(el.querySelector('.v'), ms(v));
  el.dataset.cv = f1(v);
}

const els = {};

export function renderSpace() {
  setVal('s-bpm', compact(S.bpm));
  els.slider.value = String(S.bpm);
  const { bar, beat, pre } = headerTimes(S.bpm);
  setMetric('s-m1', ms(bar), f1(bar));
  setMetric('s-m2', ms(beat), f1(beat));
  setMetric('s-m3', ms(pre), f1(pre));
  els.table.innerHTML = TABLE_HEAD + RPRESETS.map(reverbRow).join('');

  const custom = reverbTimes(S.bpm, S.cBars, S.cPre);
  setTile(els.cpre, custom.pre);
  setTile(els.cdecay, custom.decay);
  setTile(els.ctotal, custom.total);
  for (const b of els.bars.children) b.classList.toggle('on', Number(b.dataset.b) === S.cBars);
  for (const b of els.pres.children) b.classList.toggle('on', Number(b.dataset.p) === S.cPre);

  els.delays.innerHTML = DPICKS.map(delayChip).join('');
}

/** A strip button's click sets its field; clicks between the buttons do nothing. */
function bindStrip(strip, attr, apply) {
  strip.addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest(`button[data-${attr}]`) : null;
    if (!button) return;
    apply(Number(button.dataset[attr]));
    persist();
    renderSpace();
  });
}

function bindSpace() {
  if (!byId('tab-space')) return;
  Object.assign(els, {
    slider: byId('s-slider'), table: byId('s-table'), bars: byId('s-bars'), pres: byId('s-pres'),
    cpre: byId('s-cpre'), cdecay: byId('s-cdecay'), ctotal: byId('s-ctotal'), delays: byId('s-delays'),
  });
  els.bars.innerHTML = BAR_CHOICES.map((c) => `<button type="button" data-b="${c.bars}">${c.text}</button>`).join('');
  els.pres.innerHTML = PRE_CHOICES.map((n) => `<button type="button" data-p="${n}">1/${n}</button>`).join('');
  bindStrip(els.bars, 'b', (v) => {
    S.cBars = v;
  });
  bindStrip(els.pres, 'p', (v) => {
    S.cPre = v;
  });
  bindBpm('s-bpm', 's-slider');
  byId('s-tap').addEventListener('click', () => tap());
}

function resetSpace() {
  clearTaps();
  S.bpm = DEFAULTS.bpm;
  S.cBars = DEFAULTS.cBars;
  S.cPre = DEFAULTS.cPre;
}

registerTool({
  key: 'space',
  bind: bindSpace,
  render: () => {
    if (els.table) renderSpace();
  },
  reset: resetSpace,
});
