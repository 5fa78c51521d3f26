// The Harmony tool: the key wheel, the key details and the progression player.
import { S, DEFAULTS, persist } from '../../shell/state.js';
import { stat } from '../../shell/stats.js';
import { registerTool } from '../../shell/registry.js';
import { byId, setMetric } from '../../shell/controls.js';
import { ascii, clampBpm, compact } from '../../shell/format.js';
import { wakeAudio } from '../../sound/audio.js';
import { startSteady } from '../../sound/steady.js';
import { playTriad } from '../../sound/voices.js';
import {
  PRESETS, chordName, degreeTriad, keyAt, keySelection, modeOf, parseProgression, relativeName, sigNotes, sigText,
} from './keys.js';
import { wheelSvg } from './wheel.js';

const BEATS_PER_CHORD = 2;
const NBSP = '\u00a0';

/** The selected key, read afresh from the state at every call. */
export const selection = () => keySelection(S.fIdx, S.fMin);

/** Plays degree d (0..6) of the key selected now, its root in octave 3. */
export function playDegree(d) {
  const { rootHz, quality } = degreeTriad(selection(), d, S.a4);
  playTriad(rootHz, quality);
}

// ---- The progression player ----

let stopTimer = null;

function advance() {
  if (S.prog.length === 0) {
    stopProg();
    renderHarmony();
    return;
  }
  // A plain index: edits during playback don't move it.
  S.pStep = (S.pStep + 1) % S.prog.length;
  playDegree(S.prog[S.pStep]);
  renderHarmony();
}

/** Starts the player (nothing at all with an empty progression); the caller renders. */
export function startProg() {
  if (S.prog.length === 0) return;
  stat('play-progression');
  wakeAudio();
  S.pPlaying = true;
  S.pStep = 0;
  playDegree(S.prog[0]);
  // Two beats at the tempo of the start; no tempo control is reachable while it runs.
  stopTimer = startSteady((BEATS_PER_CHORD * 60000) / clampBpm(S.bpm), advance);
}

/** Stops the player if it runs; does not render. */
export function stopProg() {
  stopTimer?.();
  stopTimer = null;
  S.pPlaying = false;
  S.pStep = null;
}

// ---- Rendering ----

const els = {};

// Markup is replaced only when it changes: the player renders at every chord,
// and rebuilding unchanged chips would cut their copy feedback short.
const shownHtml = new WeakMap();
function setHtml(el, html) {
  if (shownHtml.get(el) === html) return;
  shownHtml.set(el, html);
  el.innerHTML = html;
}

/** One chip per degree: chord name over numeral; a click plays and adds, a right click copies. */
function chordChips(sel) {
  return sel.romans.map((roman, d) => {
    const name = chordName(sel, d);
    return `<div class="chip" data-d="${d}" data-ccv="${ascii(name)}"><span class="a">${name}</span>` +
      `<span class="b">${roman}</span></div>`;
  }).join('');
}

function scaleChips(sel) {
  return sel.scale.map((note, i) =>
    `<div class="chip${i === 0 ? ' tonic' : ''}" data-cv="${ascii(note)}" data-mark="✓"><span class="a">${note}</span></div>`,
  ).join('');
}

function sequenceChips(sel) {
  if (S.prog.length === 0) return '<span class="f-empty">Tap chords above to build a loop</span>';
  return S.prog.map((d, i) =>
    `<div class="seqchip${i === S.pStep ? ' now' : ''}" data-i="${i}"><span class="a">${chordName(sel, d)}</span>` +
      `<span class="b">${sel.romans[d]}</span></div>`,
  ).join('');
}

// Refilled only when the mode changes: refilling at every chord of the player
// would close a drop-down the user has open.
function fillPresets(sel) {
  const mode = modeOf(sel.isMin);
  if (els.preset.dataset.mode === mode) return;
  els.preset.length = 1;
  for (const p of PRESETS[mode]) els.preset.add(new Option(p.text, p.value));
  els.preset.dataset.mode = mode;
}

export function renderHarmony() {
  const sel = selection();
  const sig = sigText(sel.slot.acc);
  const relative = relativeName(sel);

  setMetric('f-m1', sel.name, ascii(sel.name));
  setMetric('f-m2', sig, ascii(sig));
  setMetric('f-m3', relative, ascii(relative));

  els.name.textContent = sel.longName;
  const notes = sigNotes(sel.slot.acc);
  setHtml(els.sig, `<b>${sig}</b>${NBSP}${notes.length ? notes.join(NBSP + ' ') : 'no accidentals'}`);
  setHtml(els.scale, scaleChips(sel));
  const chords = chordChips(sel);
  setHtml(els.chords, chords);
  els.rel.textContent = relative;
  els.dom.textContent = keyAt(sel, 1);
  els.sub.textContent = keyAt(sel, -1);

  setHtml(els.degrees, chords);
  setHtml(els.seq, sequenceChips(sel));
  els.bpmNote.textContent = `${compact(S.bpm)} BPM · ${BEATS_PER_CHORD} beats/chord`;
  fillPresets(sel);
  const empty = S.prog.length === 0;
  els.clear.disabled = empty;
  els.play.disabled = empty;
  els.play.textContent = S.pPlaying ? '■ Stop' : '▶ Play';

  // The drawing depends on the selection alone; most passes (the player's, other tools') keep it.
  const wheelKey = `${sel.index}/${sel.isMin}`;
  if (els.wheel.dataset.key !== wheelKey) {
    els.wheel.innerHTML = wheelSvg(sel);
    els.wheel.dataset.key = wheelKey;
  }
}

// ---- Handlers ----

function changed() {
  persist();
  renderHarmony();
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  // Chord chips and degree chips alike: add to the loop and sound at once.
  const chord = target.closest('#tab-harmony [data-d]');
  if (chord) {
    const d = Number(chord.dataset.d);
    S.prog.push(d);
    changed();
    playDegree(d);
    return;
  }
  const seg = target.closest('#f-svg .svgseg');
  if (seg) {
    // A key change leaves a running progression alone; its next chord is in the new key.
    S.fIdx = Number(seg.dataset.i);
    S.fMin = seg.dataset.min === '1';
    changed();
    playDegree(0);
    return;
  }
  const seqChip = target.closest('#f-seq .seqchip');
  if (seqChip) {
    S.prog.splice(Number(seqChip.dataset.i), 1);
    if (S.prog.length === 0) stopProg();
    changed();
    return;
  }
  if (target.closest('#f-clear')) {
    stopProg();
    S.prog = [];
    changed();
    return;
  }
  if (target.closest('#f-play')) {
    if (S.pPlaying) stopProg();
    else startProg();
    renderHarmony();
  }
}

function bind() {
  if (!byId('tab-harmony')) return;
  Object.assign(els, {
    name: byId('f-name'), sig: byId('f-sig'), scale: byId('f-scale'), chords: byId('f-chords'),
    rel: byId('f-rel'), dom: byId('f-dom'), sub: byId('f-sub'), degrees: byId('f-degrees'), seq: byId('f-seq'),
    bpmNote: byId('f-bpmnote'), preset: byId('f-preset'), clear: byId('f-clear'), play: byId('f-play'),
    wheel: byId('f-wheel'),
  });
  document.addEventListener('click', onClick);
  els.preset.addEventListener('change', () => {
    const degrees = parseProgression(els.preset.value);
    if (!degrees) return;
    // Neither starts nor stops the player; it plays on through the new list.
    S.prog = degrees;
    els.preset.value = '';
    changed();
  });
}

function reset() {
  S.fIdx = DEFAULTS.fIdx;
  S.fMin = DEFAULTS.fMin;
  S.prog = [...DEFAULTS.prog];
}

registerTool({
  key: 'harmony',
  bind,
  render: () => {
    if (els.wheel) renderHarmony();
  },
  reset,
  stops: [stopProg],
});
