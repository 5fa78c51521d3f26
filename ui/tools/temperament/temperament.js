// The Temperament tool: an equal division of the octave as a table of steps
// compared with 12-TET or with just intervals, auditioned row by row or played
// upwards by the scale player.
import { S, DEFAULTS, persist } from '../../shell/state.js';
import { stat } from '../../shell/stats.js';
import { registerTool } from '../../shell/registry.js';
import { bindLiveNumber, byId, setMetric, setVal } from '../../shell/controls.js';
import { compact } from '../../shell/format.js';
import { startSteady } from '../../sound/steady.js';
import { wakeAudio } from '../../sound/audio.js';
import { playSine } from '../../sound/voices.js';
import { PRESETS, REF_MAX_HZ, REF_MIN_HZ, STEP_MS, nextN, parsePreset, tetTiles } from './scale.js';
import { stepTableHtml } from './table.js';

let stopTimer = null;

// Reference and N are read afresh at every step: a new reference takes effect
// at the next tone (a new N restarts the player anyway).
const stepHz = (k) => S.tetRef * 2 ** (k / S.tetN);

function advance() {
  S.tetStep += 1;
  if (S.tetStep > S.tetN) {
    stopTet();
  } else {
    playSine(stepHz(S.tetStep));
  }
  renderTemperament();
}

/** Starts the scale player at the reference; the caller renders. */
export function startTet() {
  stat('play-temperament');
  wakeAudio();
  S.tetPlaying = true;
  S.tetStep = 0;
  playSine(stepHz(0));
  stopTimer = startSteady(STEP_MS, advance);
}

/** Stops the scale player if it runs; does not render. */
export function stopTet() {
  stopTimer?.();
  stopTimer = null;
  S.tetPlaying = false;
  S.tetStep = null;
}

/** A running player starts over from the reference (a new N); an idle one stays idle. */
export function restartTetIfPlaying() {
  if (!S.tetPlaying) return;
  stopTet();
  startTet();
}

const els = {};
let shownTable = '';
let shownStep = null;

export function renderTemperament() {
  tetTiles(S.tetN).forEach((t, i) => setMetric(`et-m${i + 1}`, t.text, t.cv));
  setVal('et-ref', compact(S.tetRef));
  els.nv.textContent = String(S.tetN);
  els.play.textContent = S.tetPlaying ? '■ Stop' : '▶ Play scale';
  for (const b of els.compare.querySelectorAll('button[data-cmp]')) {
    const on = b.dataset.cmp === S.tetCompare;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  // A player step only moves the highlight; leaving the rows in place also
  // keeps a cell's "Copied" feedback through the steps.
  const html = stepTableHtml({ n: S.tetN, refHz: S.tetRef, a4Hz: S.a4, mode: S.tetCompare });
  if (html !== shownTable) {
    els.table.innerHTML = html;
    shownTable = html;
    shownStep = null;
  }
  const step = S.tetPlaying ? S.tetStep : null;
  if (step !== shownStep) {
    els.table.querySelector('tr.et-now')?.classList.remove('et-now');
    if (step !== null) els.table.querySelector(`tr[data-k="${step}"]`)?.classList.add('et-now');
    shownStep = step;
  }
}

function setN(n) {
  S.tetN = n;
  restartTetIfPlaying();
  persist();
  renderTemperament();
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const stepBtn = target.closest('[data-et]');
  if (stepBtn) {
    // At a limit N stays, yet a running player still starts over.
    setN(nextN(S.tetN, Number(stepBtn.dataset.et)));
    return;
  }
  const cmp = target.closest('#et-compare button[data-cmp]');
  if (cmp) {
    S.tetCompare = cmp.dataset.cmp;
    persist();
    renderTemperament();
    return;
  }
  if (target.closest('#et-play')) {
    if (S.tetPlaying) stopTet();
    else startTet();
    renderTemperament();
    return;
  }
  // Copy cells copy (the frame does that) and stay silent; the rest of a row plays.
  const row = target.closest('#et-table tbody tr[data-hz]');
  if (row && !target.closest('[data-cv]')) playSine(Number(row.dataset.hz));
}

function bind() {
  const section = byId('tab-temperament');
  if (!section) return;
  Object.assign(els, {
    nv: byId('et-nv'), play: byId('et-play'), compare: byId('et-compare'), table: byId('et-table'),
    preset: byId('et-preset'),
  });
  for (const p of PRESETS) els.preset.add(new Option(p.text, String(p.n)));
  bindLiveNumber('et-ref', REF_MIN_HZ, REF_MAX_HZ, (v) => {
    S.tetRef = v;
  });
  section.addEventListener('click', onClick);
  els.preset.addEventListener('change', () => {
    const n = parsePreset(els.preset.value);
    if (n === null) return;
    els.preset.value = '';
    setN(n);
  });
}

function reset() {
  S.tetN = DEFAULTS.tetN;
  S.tetRef = DEFAULTS.tetRef;
  S.tetCompare = DEFAULTS.tetCompare;
}

registerTool({
  key: 'temperament',
  bind,
  render: () => {
    if (els.table) renderTemperament();
  },
  reset,
  stops: [stopTet],
});
