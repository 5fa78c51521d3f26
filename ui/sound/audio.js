// The document's one audio context. Every tool's sounds and the tempo
// detector's decoding and preview share it; it is never closed.

let ctx = null;
let waves = null;

function platformContext() {
  const Ctor = globalThis.AudioContext || globalThis.webkitAudioContext;
  if (!Ctor) throw new Error('no Web Audio implementation');
  return new Ctor();
}

let factory = platformContext;

/**
 * Replaces how the context is made (unit tests hand in a fake) and forgets the
 * current one; no argument restores the platform constructor.
 */
export function setAudioFactory(fn) {
  factory = fn || platformContext;
  ctx = null;
  waves = null;
}

function buildWaves(c) {
  // Harmonic index 0 is the constant term; the default normalisation stays on
  // so each waveform peaks at 1 whatever its overtones add.
  const wave = (sines) => c.createPeriodicWave(new Float32Array(sines.length), new Float32Array(sines));
  return {
    chordWave: wave([0, 1, 0.32, 0.1]),
    tickWave: wave([0, 1, 0.35]),
  };
}

/**
 * The shared context, made (with its two waveforms) on the first call. A
 * suspended context is asked to resume without waiting: voices scheduled
 * meanwhile sound once its clock runs. Unguarded: platform errors reach the caller.
 */
export function audio() {
  if (!ctx) {
    const c = factory();
    waves = buildWaves(c);
    ctx = c;
  }
  if (ctx.state === 'suspended') {
    try {
      const pending = ctx.resume();
      pending?.catch?.(() => {});
    } catch {
      // A refused resume only leaves the voices silent.
    }
  }
  return ctx;
}

/**
 * For player starters, inside the click that starts them: the context is made
 * and running before the first timer step. Without sound the player still
 * steps and highlights (each voice logs its own failure).
 */
export function wakeAudio() {
  try {
    audio();
  } catch {
    // Nothing to do: the voices report it.
  }
}

/** The chord and tick waveforms of the shared context (null before audio()). */
export function periodicWaves() {
  return waves;
}
