// The Overtones tool: the first sixteen harmonics of a note as bars, with
// their nearest notes and drift from 12-TET; toggled, swept and played.
import { S, DEFAULTS, persist } from '../../shell/state.js';
import { stat } from '../../shell/stats.js';
import { registerTool } from '../../shell/registry.js';
import { byId, setCopyableText, setMetric } from '../../shell/controls.js';
import { NAMES, driftColor, f1, f2 } from '../../shell/format.js';
import { startSteady } from '../../sound/steady.js';
import { wakeAudio } from '../../sound/audio.js';
import { playPartials, playSine } from '../../sound/voices.js';
import {
  HARMONICS, OCTAVES, SWEEP_MS, TRIAD_456, barHeightPx, barTooltip, driftLabel, fundamentalHz,
  harmonicInfo, partialsOf,
} from './series.js';

// Pitch class, octave and concert pitch are read afresh at every use: a new
// fundamental during a sweep takes effect at its next tone.
const note = () => ({ pc: S.hPC, oct: S.hOct, a4: S.a4 });
const f0Hz = () => fundamentalHz(note());

let stopTimer = null;

function advanceSweep() {
  S.hStep += 1;
  if (S.hStep > HARMONICS) {
    stopSweep();
  } else {
    playSine(f0Hz() * S.hStep);
  }
  renderOvertones();
}

/** Sounds harmonics 1..16 one after another, whichever are on; the caller renders. */
export function startSweep() {
  wakeAudio();
  S.hSweeping = true;
  S.hStep = 1;
  playSine(f0Hz());
  stopTimer = startSteady(SWEEP_MS, advanceSweep);
}

/** Ends a sweep if one runs; does not render. */
export function stopSweep() {
  stopTimer?.();
  stopTimer = null;
  S.hSweeping = false;
  S.hStep = null;
}

const els = {};
/** Per column: the column, bar, number, note and drift elements. */
const cols = [];

function buildColumns() {
  const html = [];
  for (let n = 1; n <= HARMONICS; n++) {
    html.push(`<div class="h-col" data-h="${n}"><div class="h-bar" style="height:${barHeightPx(n)}px"></div>` +
      `<div class="h-n">${n}×</div><div class="h-note" data-ccv-mark></div><div class="h-drift"></div></div>`);
  }
  els.bars.innerHTML = html.join('');
  for (const col of els.bars.children) {
    cols.push({
      col, bar: col.querySelector('.h-bar'), num: col.querySelector('.h-n'),
      note: col.querySelector('.h-note'), drift: col.querySelector('.h-drift'),
    });
  }
}

function renderTile(i, label, text, cv) {
  const id = `h-m${i}`;
  const l = byId(id)?.closest('.metric')?.querySelector('.l');
  if (l) l.textContent = label;
  setMetric(id, text, cv);
}

export function renderOvertones() {
  const at = note();
  const f0 = fundamentalHz(at);
  els.pc.value = String(S.hPC);
  els.oct.value = String(S.hOct);
  setCopyableText(els.hz, `${f2(f0)} Hz`);
  els.hz.dataset.cv = f2(f0);

  const infos = cols.map((_, i) => harmonicInfo(i + 1, at));
  renderTile(1, `f₀ · ${infos[0].note}`, `${f2(f0)} Hz`, f2(f0));
  renderTile(2, `3× · ${infos[2].note}`, `${f1(infos[2].hz)} Hz`, f1(infos[2].hz));
  renderTile(3, `5× · ${infos[4].note}`, `${f1(infos[4].hz)} Hz`, f1(infos[4].hz));

  els.play.disabled = S.hOn.size === 0;
  els.sweep.textContent = S.hSweeping ? '■ Stop' : '↗ Sweep';

  // The columns stay in place and only their contents change, so a note
  // showing "Copied" keeps it through the sweep's steps.
  cols.forEach((c, i) => {
    const info = infos[i];
    const off = !S.hOn.has(info.n);
    c.bar.classList.toggle('off', off);
    c.bar.classList.toggle('current', S.hSweeping && S.hStep === info.n);
    c.num.classList.toggle('off', off);
    setCopyableText(c.note, info.note);
    c.drift.textContent = driftLabel(info.cents);
    c.drift.style.color = driftColor(info.cents);
    c.col.dataset.ccv = f2(info.hz);
    c.col.title = barTooltip(info);
  });
}

function setOn(harmonics) {
  S.hOn = new Set(harmonics);
  persist();
  renderOvertones();
}

function toggle(n) {
  if (S.hOn.has(n)) S.hOn.delete(n);
  else S.hOn.add(n);
  persist();
  renderOvertones();
  // Heard whether it went on or off; a running sweep goes on.
  playSine(f0Hz() * n);
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const col = target.closest('.h-col[data-h]');
  if (col) {
    toggle(Number(col.dataset.h));
    return;
  }
  switch (target.closest('button')?.id) {
    case 'h-all':
      setOn(DEFAULTS.hOn);
      break;
    case 'h-456':
      setOn(TRIAD_456);
      break;
    case 'h-play':
      stat('play-overtones');
      playPartials(partialsOf(S.hOn, f0Hz()));
      break;
    case 'h-sweep':
      if (S.hSweeping) stopSweep();
      else startSweep();
      renderOvertones();
      break;
    default:
      break;
  }
}

function bind() {
  const section = byId('tab-overtones');
  if (!section) return;
  Object.assign(els, {
    pc: byId('h-pc'), oct: byId('h-oct'), hz: byId('h-hz'), play: byId('h-play'), sweep: byId('h-sweep'),
    bars: byId('h-bars'),
  });
  NAMES.forEach((name, pc) => els.pc.add(new Option(name, String(pc))));
  for (const oct of OCTAVES) els.oct.add(new Option(`Octave ${oct}`, String(oct)));
  buildColumns();
  section.addEventListener('click', onClick);
  els.pc.addEventListener('change', () => {
    S.hPC = Number(els.pc.value);
    persist();
    renderOvertones();
  });
  els.oct.addEventListener('change', () => {
    S.hOct = Number(els.oct.value);
    persist();
    renderOvertones();
  });
}

function reset() {
  S.hPC = DEFAULTS.hPC;
  S.hOct = DEFAULTS.hOct;
  S.hOn = new Set(DEFAULTS.hOn);
}

registerTool({
  key: 'overtones',
  bind,
  render: () => {
    if (els.bars) renderOvertones();
  },
  reset,
  stops: [stopSweep],
});
