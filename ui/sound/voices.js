// The synthesized voices every tool plays: one enveloped oscillator per note,
// scheduled at the context's current time and forgotten. No look-ahead: a
// player's timing is its own timer's.
import { audio, periodicWaves } from './audio.js';

const ATTACK_S = 0.008;
// The decay ends this long before the stop, then a short linear fade to
// near-silence: stopping in mid-decay clicks.
const TAIL_LEAD_S = 0.04;
const FADE_END_S = 0.003;
const SILENT = 0.0001;
// Floor of the decay's end level, so short loud voices still fade smoothly.
const TAIL_FLOOR = 0.0004;

export const TRIAD = Object.freeze({ strumS: 0.045, durS: 1.25, peak: 0.14, decayRate: 2.9 });
export const TICK = Object.freeze({
  durS: 0.09, decayRate: 55,
  accent: Object.freeze({ hz: 1760, peak: 0.5 }),
  soft: Object.freeze({ hz: 1175, peak: 0.15 }),
});
export const SINE = Object.freeze({ durS: 1.6, totalPeak: 0.55, decayRate: 2.1 });

/**
 * The level the envelope reaches 40 ms before the stop: where a decay at
 * decayRate (1/s) from the peak would be at the stop, never below 0.0004.
 * tailLevel(0.5, 0.09, 55) = 0.0055 (the accented tick).
 */
export function tailLevel(peak, durS, decayRate) {
  return Math.max(peak * Math.exp(-decayRate * (durS - ATTACK_S)), TAIL_FLOOR);
}

/**
 * One enveloped oscillator on ctx: {freq (Hz), wave (PeriodicWave or null for
 * a sine), t0 (s, context clock), dur (s), peak (linear gain), decayRate (1/s)}.
 */
export function voice(ctx, { freq, wave, t0, dur, peak, decayRate }) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  if (wave) osc.setPeriodicWave(wave);
  else osc.type = 'sine';
  osc.frequency.value = freq;
  const g = gain.gain;
  g.setValueAtTime(SILENT, t0);
  g.linearRampToValueAtTime(peak, t0 + ATTACK_S);
  g.exponentialRampToValueAtTime(tailLevel(peak, dur, decayRate), t0 + dur - TAIL_LEAD_S);
  g.linearRampToValueAtTime(SILENT, t0 + dur - FADE_END_S);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t0);
  osc.stop(t0 + dur);
}

// Sound is a garnish: a failure (autoplay policy, no Web Audio) is logged and
// the caller's state change and rendering go on.
function guarded(play) {
  return (...args) => {
    try {
      play(...args);
    } catch (e) {
      console.warn('audio:', e);
    }
  };
}

/**
 * Root, third and fifth of a triad in Hz; "min" and "dim" take the minor
 * third, only "dim" the flat fifth. triadHz(220, "maj") = [220, 277.18, 329.63].
 */
export function triadHz(rootHz, quality) {
  const third = rootHz * 2 ** ((quality === 'maj' ? 4 : 3) / 12);
  const fifth = rootHz * 2 ** ((quality === 'dim' ? 6 : 7) / 12);
  return [rootHz, third, fifth];
}

/** A triad strummed upwards, 45 ms per note; quality "maj", "min" or "dim". */
export const playTriad = guarded((rootHz, quality) => {
  const ctx = audio();
  const now = ctx.currentTime;
  triadHz(rootHz, quality).forEach((freq, i) => {
    voice(ctx, {
      freq, wave: periodicWaves().chordWave, t0: now + i * TRIAD.strumS,
      dur: TRIAD.durS, peak: TRIAD.peak, decayRate: TRIAD.decayRate,
    });
  });
});

/** A metronome tick: accented high and loud, otherwise lower and soft. */
export const playTick = guarded((accent) => {
  const ctx = audio();
  const { hz, peak } = accent ? TICK.accent : TICK.soft;
  voice(ctx, {
    freq: hz, wave: periodicWaves().tickWave, t0: ctx.currentTime,
    dur: TICK.durS, peak, decayRate: TICK.decayRate,
  });
});

/**
 * Sine partials [{freq (Hz), amp}] sounded together, their peaks scaled to
 * add up to 0.55 whatever their number: [{440, 1}, {880, 1}] peak at 0.275 each.
 */
export const playPartials = guarded((partials) => {
  const ctx = audio();
  const now = ctx.currentTime;
  const sum = partials.reduce((acc, p) => acc + p.amp, 0) || 1;
  for (const { freq, amp } of partials) {
    voice(ctx, {
      freq, wave: null, t0: now, dur: SINE.durS, peak: (SINE.totalPeak * amp) / sum, decayRate: SINE.decayRate,
    });
  }
});

/** One sine tone of hz Hz, peak 0.55. */
export const playSine = guarded((hz) => playPartials([{ freq: hz, amp: 1 }]));
