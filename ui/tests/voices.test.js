import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { audio, periodicWaves, setAudioFactory } from '../sound/audio.js';
import { playPartials, playSine, playTick, playTriad } from '../sound/voices.js';

/** A stand-in audio context that records every node and scheduled call. */
function fakeContext({ state = 'running', now = 10 } = {}) {
  const ctx = {
    state, currentTime: now, destination: { name: 'destination' },
    oscillators: [], waves: [], resumes: 0,
    resume() {
      ctx.resumes++;
      return Promise.resolve();
    },
    createPeriodicWave(real, imag) {
      const w = { real: [...real], imag: [...imag] };
      ctx.waves.push(w);
      return w;
    },
    createGain() {
      const events = [];
      const gain = {
        events,
        setValueAtTime: (v, t) => events.push(['set', v, t]),
        linearRampToValueAtTime: (v, t) => events.push(['lin', v, t]),
        exponentialRampToValueAtTime: (v, t) => events.push(['exp', v, t]),
      };
      return { gain, connect(dest) { this.dest = dest; } };
    },
    createOscillator() {
      const osc = {
        type: 'sine', wave: null, frequency: { value: 440 },
        setPeriodicWave(w) { osc.wave = w; osc.type = 'custom'; },
        connect(g) { osc.gainNode = g; },
        start(t) { osc.startT = t; },
        stop(t) { osc.stopT = t; },
      };
      ctx.oscillators.push(osc);
      return osc;
    },
  };
  return ctx;
}

function install(options) {
  const ctx = fakeContext(options);
  let made = 0;
  setAudioFactory(() => {
    made++;
    return ctx;
  });
  return { ctx, made: () => made };
}

/** The envelope of each scheduled voice, times relative to its own start. */
const voices = (ctx) => ctx.oscillators.map((o) => ({
  freq: o.frequency.value, wave: o.wave, t0: o.startT, dur: o.stopT - o.startT,
  envelope: o.gainNode.gain.events.map(([kind, v, t]) => [kind, v, t - o.startT]),
  routed: o.gainNode.dest === ctx.destination,
}));

const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} vs ${b}`);

afterEach(() => setAudioFactory());

test('audio(): one context and two waveforms, made once; a suspended context is asked to resume', () => {
  const { ctx, made } = install({ state: 'suspended' });
  assert.equal(periodicWaves(), null);
  assert.equal(audio(), ctx);
  assert.equal(audio(), ctx);
  assert.equal(made(), 1);
  assert.equal(ctx.resumes, 2);
  assert.equal(ctx.waves.length, 2);
  const { chordWave, tickWave } = periodicWaves();
  assert.deepEqual(chordWave.imag.map((v) => Math.fround(v)), [0, 1, 0.32, 0.1].map(Math.fround));
  assert.deepEqual(chordWave.real, [0, 0, 0, 0]);
  assert.deepEqual(tickWave.imag.map((v) => Math.fround(v)), [0, 1, 0.35].map(Math.fround));
  ctx.state = 'running';
  audio();
  assert.equal(ctx.resumes, 2);
});

test('audio(): a rejected resume is swallowed; a failing constructor reaches the caller', async () => {
  const { ctx } = install({ state: 'suspended' });
  ctx.resume = () => Promise.reject(new Error('not allowed'));
  audio();
  await new Promise((r) => setImmediate(r));
  setAudioFactory(() => {
    throw new Error('no device');
  });
  assert.throws(() => audio(), /no device/);
});

test('voice envelopes: breakpoints and tail levels of the four presets', () => {
  const cases = [
    // [play, peak, tail, dur, voices expected]
    ['triad', () => playTriad(220, 'maj'), 0.14, 0.00382, 1.25, 3],
    ['accented tick', () => playTick(true), 0.5, 0.0055, 0.09, 1],
    ['soft tick', () => playTick(false), 0.15, 0.00165, 0.09, 1],
    ['sine', () => playSine(440), 0.55, 0.01943, 1.6, 1],
  ];
  for (const [name, play, peak, tail, dur, count] of cases) {
    const { ctx } = install({ now: 10 });
    play();
    const vs = voices(ctx);
    assert.equal(vs.length, count, name);
    for (const v of vs) {
      close(v.dur, dur, 1e-9, `${name} dur`);
      assert.equal(v.routed, true, `${name} reaches the destination`);
      const [set, attack, decay, fade] = v.envelope;
      assert.equal(v.envelope.length, 4, name);
      assert.deepEqual([set[0], set[1]], ['set', 0.0001]);
      close(set[2], 0, 1e-9, `${name} start`);
      assert.deepEqual([attack[0], attack[1]], ['lin', peak]);
      close(attack[2], 0.008, 1e-9, `${name} attack`);
      assert.equal(decay[0], 'exp');
      close(decay[1], tail, 5e-6, `${name} tail`);
      close(decay[2], dur - 0.04, 1e-9, `${name} tail time`);
      assert.deepEqual([fade[0], fade[1]], ['lin', 0.0001]);
      close(fade[2], dur - 0.003, 1e-9, `${name} fade`);
    }
  }
});

test('voice timbres, frequencies and strum', () => {
  let { ctx } = install({ now: 3 });
  playTick(true);
  playTick(false);
  const [hi, lo] = voices(ctx);
  assert.equal(hi.wave, periodicWaves().tickWave);
  assert.deepEqual([hi.freq, lo.freq, hi.t0, lo.t0], [1760, 1175, 3, 3]);

  const triads = { maj: [220, 277.18, 329.63], min: [220, 261.63, 329.63], dim: [220, 261.63, 311.13] };
  for (const [quality, hz] of Object.entries(triads)) {
    ({ ctx } = install({ now: 3 }));
    playTriad(220, quality);
    const vs = voices(ctx);
    vs.forEach((v, i) => {
      close(v.freq, hz[i], 0.005, `${quality} note ${i}`);
      close(v.t0, 3 + 0.045 * i, 1e-9, `${quality} strum ${i}`);
      assert.equal(v.wave, periodicWaves().chordWave);
    });
  }

  ({ ctx } = install());
  playSine(440);
  const [sine] = voices(ctx);
  assert.equal(ctx.oscillators[0].type, 'sine');
  assert.deepEqual([sine.freq, sine.wave, sine.envelope[1][1]], [440, null, 0.55]);
});

test('partials: sixteen harmonics at 1/n share a total peak of 0.55; the top two end at the floor', () => {
  const { ctx } = install();
  playPartials(Array.from({ length: 16 }, (_, i) => ({ freq: 110 * (i + 1), amp: 1 / (i + 1) })));
  const vs = voices(ctx);
  assert.equal(vs.length, 16);
  const peaks = vs.map((v) => v.envelope[1][1]);
  close(peaks.reduce((a, b) => a + b, 0), 0.55, 1e-12, 'sum of peaks');
  close(peaks[0], 0.163, 0.0005, 'fundamental');
  close(peaks[15], 0.0102, 0.00005, 'sixteenth');
  assert.deepEqual(vs.slice(14).map((v) => v.envelope[2][1]), [0.0004, 0.0004]);
  assert.ok(vs[13].envelope[2][1] > 0.0004, 'the fourteenth decays above the floor');
  assert.ok(vs.every((v) => v.wave === null && v.freq > 0));
});

test('partials: an empty list schedules nothing but still gets the context; zero amplitudes give silent voices', () => {
  const { ctx, made } = install({ state: 'suspended' });
  playPartials([]);
  assert.equal(made(), 1);
  assert.equal(ctx.resumes, 1);
  assert.equal(ctx.oscillators.length, 0);
  playPartials([{ freq: 100, amp: 0 }]);
  assert.equal(voices(ctx)[0].envelope[1][1], 0);
});

test('a failing audio platform logs one "audio:" warning per play and returns', (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  setAudioFactory(() => {
    throw new Error('no audio implementation');
  });
  const plays = [() => playTick(true), () => playSine(440), () => playTriad(220, 'min'), () => playPartials([{ freq: 1, amp: 1 }])];
  for (const play of plays) assert.equal(play(), undefined);
  assert.equal(warn.mock.callCount(), plays.length);
  for (const call of warn.mock.calls) {
    assert.equal(call.arguments[0], 'audio:');
    assert.match(String(call.arguments[1]), /no audio implementation/);
  }
  // A context that rejects a node mid-way is caught too.
  const { ctx } = install();
  ctx.createGain = () => {
    throw new Error('bad node');
  };
  playTick(false);
  assert.equal(warn.mock.callCount(), plays.length + 1);
});
