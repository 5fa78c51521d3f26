// The Rhythm tool: controls, the pattern player and the wheel.
import { S, DEFAULTS, persist } from '../../shell/state.js';
import { stat } from '../../shell/stats.js';
import { registerTool } from '../../shell/registry.js';
import { byId, setMetric } from '../../shell/controls.js';
import { compact, f1 } from '../../shell/format.js';
import { wakeAudio } from '../../sound/audio.js';
import { startSteady } from '../../sound/steady.js';
import { playTick } from '../../sound/voices.js';
import { PRESETS, euclid, parsePreset, patternName, stepControl, stepMs } from './euclid.js';
import { wheelSvg } from './wheel.js';

let stopTimer = null;

const currentStepMs = () => stepMs(S.bpm, S.eNote);
const currentPattern = () => euclid(S.eK, S.eN, S.eR);

function tickStep() {
  playTick(currentPattern()[S.eStep] === true);
}

// n, k and r are read afresh at every step, so edits while playing take
// effect at the next step without a restart.
function advance() {
  S.eStep = (S.eStep + 1) % S.eN;
  tickStep();
  renderRhythm();
}

/** Starts the player; the caller renders. */
export function startEuclid() {
  stat('play-rhythm');
  wakeAudio();
  S.ePlaying = true;
  S.eStep = 0;
  tickStep();
  // The period is fixed here; a new step length restarts the player. Steps are timed from
  // the start, so 37.5 ms steps (400 BPM, 1/16) keep their half millisecond: an interval
  // timer would run them at 37 ms, 405 BPM.
  stopTimer = startSteady(currentStepMs(), advance);
}

/** Stops the player if it runs; does not render. */
export function stopEuclid() {
  stopTimer?.();
  stopTimer = null;
  S.ePlaying = false;
  S.eStep = null;
}

export function renderRhythm() {
  const { eN: n, eK: k, eR: r, eNote: note } = S;
  const step = currentStepMs();
  const name = patternName(k, n);
  const stepText = f1(step);
  const cycle = Math.round(step * n);

  setMetric('r-m1', name);
  const stepLabel = byId('r-m2')?.closest('.metric')?.querySelector('.l');
  if (stepLabel) stepLabel.textContent = 'Step 1/' + note;
  setMetric('r-m2', stepText + ' ms', stepText);
  setMetric('r-m3', cycle + ' ms', String(cycle));

  els.n.textContent = String(n);
  els.k.textContent = String(k);
  els.r.textContent = String(r);
  els.bpm.textContent = compact(S.bpm) + ' BPM from the Tempo tab';
  for (const b of els.notes.querySelectorAll('button[data-n]')) {
    b.classList.toggle('on', Number(b.dataset.n) === note);
  }
  els.play.textContent = S.ePlaying ? '■ Stop' : '▶ Play';
  // A running player stays stoppable even after k was lowered to 0.
  els.play.disabled = k === 0 && !S.ePlaying;

  els.wheel.innerHTML = wheelSvg({
    pattern: euclid(k, n, r),
    current: S.ePlaying ? S.eStep : null,
    name,
    stepLine: `1/${note} · ${stepText} ms`,
  });
}

const els = {};

function bind() {
  const section = byId('tab-rhythm');
  if (!section) return;
  Object.assign(els, {
    n: byId('r-n'), k: byId('r-k'), r: byId('r-r'), bpm: byId('r-bpm'), notes: byId('r-notes'),
    preset: byId('r-preset'), play: byId('r-play'), wheel: byId('r-wheel'),
  });
  for (const p of PRESETS) els.preset.add(new Option(p.text, p.value));

  section.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const ctl = target?.closest('[data-r]');
    if (ctl) {
      const { n, k, r } = stepControl({ n: S.eN, k: S.eK, r: S.eR }, ctl.dataset.r);
      S.eN = n;
      S.eK = k;
      S.eR = r;
      persist();
      renderRhythm();
      return;
    }
    const noteBtn = target?.closest('#r-notes button[data-n]');
    if (noteBtn) {
      S.eNote = Number(noteBtn.dataset.n);
      persist();
      if (S.ePlaying) {
        stopEuclid();
        startEuclid();
      }
      renderRhythm();
      return;
    }
    if (target?.closest('#r-play')) {
      if (S.ePlaying) stopEuclid();
      else if (S.eK > 0) startEuclid();
      renderRhythm();
    }
  });

  els.preset.addEventListener('change', () => {
    const preset = parsePreset(els.preset.value);
    if (!preset) return;
    S.eK = preset.k;
    S.eN = preset.n;
    S.eR = 0;
    els.preset.value = '';
    persist();
    renderRhythm();
  });
}

function reset() {
  S.eN = DEFAULTS.eN;
  S.eK = DEFAULTS.eK;
  S.eR = DEFAULTS.eR;
  S.eNote = DEFAULTS.eNote;
}

registerTool({
  key: 'rhythm',
  bind,
  render: () => {
    if (els.wheel) renderRhythm();
  },
  reset,
  stops: [stopEuclid],
});
